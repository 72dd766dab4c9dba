#pragma once
// EXPLAIN of one console statement as the server's JSON plan; with analyze the statement runs inside
// a transaction that is rolled back.
#include <cstdint>

#include "error/result.hpp"
#include "json/read.hpp"
#include "pg/connect/pg_client.hpp"

namespace pelmora {

// The JSON value's implicit move cannot throw; the check does not see through the library's assertions.
struct ExplainResult {  // NOLINT(bugprone-exception-escape)
  json::Json plan;
  bool analyzed = false;
  std::uint64_t elapsed_ms = 0;
};
void to_json(json::Json& j, const ExplainResult& result);

inline constexpr std::string_view kExplainOneStatement = "Explain takes exactly one statement.";

// The statement goes alone through the extended protocol, whose unnamed statement the server refuses
// to hold several commands: a text the splitter took for one statement cannot hide a COMMIT that would
// end the analyze transaction (or a write behind a plain EXPLAIN). BEGIN and ROLLBACK are messages of
// their own.
Task<Result<ExplainResult>> run_explain(PgClient& client, std::string sql, bool analyze);

}  // namespace pelmora
