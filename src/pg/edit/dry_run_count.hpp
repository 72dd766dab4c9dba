#pragma once
// Counting the rows a condition that the user has not written selects (the Assistant's proposed
// condition), so that the condition can neither write nor hold a connection for long: on a connection
// of its own, inside a read-only transaction under a statement time limit, always rolled back.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "error/result.hpp"
#include "pg/connect/pg_client.hpp"

namespace pelmora {

inline constexpr std::chrono::milliseconds kDryRunTimeLimit{5000};

// BEGIN READ ONLY, SET LOCAL statement_timeout, the count and ROLLBACK, each its own message; after a
// failure the transaction is rolled back too. A count stopped by the time limit fails with a text that
// names the limit.
Task<Result<std::int64_t>> count_rows_read_only(PgClient& client, std::string schema, std::string table,
                                                std::optional<std::string> where_clause,
                                                std::chrono::milliseconds time_limit = kDryRunTimeLimit);

}  // namespace pelmora
