#pragma once
// Running one statement of the Assistant inside a read-only transaction that is always rolled back.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace pelmora {

struct TabClient;

struct ReadOnlyRows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;  // at most the limit
  std::uint64_t total = 0;                                    // rows the statement returned
};

// How much of a server error the agent may read: the server's own words, or for the error classes
// whose messages can quote row values only the SQLSTATE (when row values are not shared).
enum class ErrorText { Full, WithoutValues };

struct ReadOnlyOutcome {
  std::optional<ReadOnlyRows> rows;
  std::string error;  // when rows is absent
};

inline constexpr std::uint64_t kNoRowLimit = std::numeric_limits<std::uint64_t>::max();

// BEGIN READ ONLY with a 15 s statement and 2 s lock time-out, then the statement alone through the
// extended protocol, then ROLLBACK. The client is left outside any transaction in every case.
Task<ReadOnlyOutcome> run_read_only(TabClient& client, std::string statement, std::uint64_t row_limit,
                                    ErrorText errors = ErrorText::Full);

}  // namespace pelmora
