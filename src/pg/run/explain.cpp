/*
 * Asks the server for the plan of a single statement and returns it as parsed JSON with the time
 * the whole call took. The text is split first and refused unless exactly one statement comes out.
 * With analyze the request stands between BEGIN and end_failed_block, because EXPLAIN ANALYZE
 * really executes the statement.
 */
#include "pg/run/explain.hpp"

#include <libpq-fe.h>

#include <chrono>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logging/command_log.hpp"
#include "pg/mod/errors.hpp"
#include "pg/run/runner.hpp"
#include "pg/run/split_statements.hpp"

namespace pelmora {

void to_json(json::Json& j, const ExplainResult& r) {
  j = json::Json::object();
  j["plan"] = r.plan;
  j["analyzed"] = r.analyzed;
  j["elapsedMs"] = r.elapsed_ms;
}

Task<Result<ExplainResult>> run_explain(PgClient& client, std::string sql, bool analyze) {
  const auto started = std::chrono::steady_clock::now();
  const auto statements = split_sql_text(sql);
  if (statements.size() != 1) co_return AppError::invalid_input(std::string(kExplainOneStatement));
  const auto& text = statements.front().text;
  const auto explain = analyze ? fmt::format("EXPLAIN (ANALYZE, BUFFERS, VERBOSE, SETTINGS, FORMAT JSON) {}", text)
                               : fmt::format("EXPLAIN (VERBOSE, SETTINGS, FORMAT JSON) {}", text);
  if (analyze) {
    auto begun = co_await client.simple_query("BEGIN");
    if (!begun.ok()) co_return begun.take_error();
    // The request can succeed while the server's answer to it is an error, so both levels are
    // checked, here and for the EXPLAIN itself.
    if (auto st = first_error(begun.value()); !st.ok()) {
      co_await end_failed_block(client);
      co_return st.take_error();
    }
  }
  auto answer = co_await client.query_params(explain, {});
  // Comes before the answer is examined, so that neither error return below leaves the transaction
  // open.
  if (analyze) co_await end_failed_block(client);  // after a failure too
  if (!answer.ok()) co_return answer.take_error();
  if (auto st = first_error(answer.value()); !st.ok()) co_return st.take_error();

  // The rows' first columns are joined into one text. Without a row that text is empty, which
  // fails to parse and is reported as unexpected output, not as an empty plan.
  std::vector<std::string> lines;
  for (const auto& r : answer.value()) {
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQnfields(r.get()) < 1) continue;
    for (int row = 0; row < PQntuples(r.get()); ++row)
      if (PQgetisnull(r.get(), row, 0) == 0) lines.emplace_back(PQgetvalue(r.get(), row, 0));
  }
  ExplainResult out;
  try {
    out.plan = json::parse_text(fmt::format("{}", fmt::join(lines, "\n")), json::kMaxServerJsonDepth);
  } catch (const json::ReadError& e) {
    co_return AppError::invalid_input(fmt::format("unexpected EXPLAIN output: {}", e.what()));
  }
  out.analyzed = analyze;
  out.elapsed_ms = elapsed_ms(std::chrono::steady_clock::now() - started);
  co_return out;
}

}  // namespace pelmora
