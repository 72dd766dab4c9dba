/*
 * Counts the rows a condition selects without letting it change data or run past a time limit. The
 * SQL comes from build_select and must pass require_single_statement before anything is sent.
 * BEGIN, the timeout, the count and ROLLBACK then follow one another on the same connection, and
 * the count's outcome is held in one variable until the transaction has ended.
 */
#include "pg/edit/dry_run_count.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "pg/edit/table_browse.hpp"

namespace pelmora {

namespace {

// count(*) answers one row with one non-negative integer.
Result<std::int64_t> read_count(const std::vector<PgResult>& results) {
  // The whole text must parse: "42" gives 42, while "42x" or a number beyond 64 bits is passed
  // over and ends in the error below.
  for (const auto& r : results) {
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) < 1 || PQnfields(r.get()) < 1) continue;
    if (PQgetisnull(r.get(), 0, 0) != 0) continue;
    const char* text = PQgetvalue(r.get(), 0, 0);
    const char* end = text + std::strlen(text);
    std::int64_t n = 0;
    const auto [ptr, ec] = std::from_chars(text, end, n);
    if (ec == std::errc() && ptr == end) return n;
  }
  return AppError::invalid_input("count returned nothing");
}

}  // namespace

Task<Result<std::int64_t>> count_rows_read_only(PgClient& client, std::string schema, std::string table,
                                                std::optional<std::string> where_clause,
                                                std::chrono::milliseconds time_limit) {
  // Checked before BEGIN, so a refused condition leaves no transaction open.
  const auto sql = build_select("count(*)", schema, table, where_clause);
  if (auto single = require_single_statement(sql); !single.ok()) co_return single.take_error();

  // Folds both kinds of failure, a request that failed and an error among the server's results,
  // into one Status.
  auto step = [&client](std::string text) -> Task<Status> {
    auto results = co_await client.simple_query(std::move(text));
    if (!results.ok()) co_return results.take_error();
    co_return first_error(results.value());
  };
  if (auto begun = co_await step("BEGIN READ ONLY"); !begun.ok()) co_return begun.take_error();
  // Holds an error until a branch below replaces it, so that every path reaches ROLLBACK instead
  // of returning early.
  Result<std::int64_t> count = AppError::invalid_input("count returned nothing");
  // SET LOCAL ends with the transaction, so the connection's own timeout comes back afterwards. A
  // bare number means milliseconds; zero would switch the limit off.
  if (auto limited = co_await step(fmt::format("SET LOCAL statement_timeout = {}", time_limit.count()));
      !limited.ok()) {
    count = limited.take_error();
  } else {
    const auto started = std::chrono::steady_clock::now();
    // The extended protocol runs exactly one statement.
    auto results = co_await client.query_params(sql, {});
    if (!results.ok()) count = results.take_error();
    else if (auto failed = first_error(results.value()); !failed.ok()) count = failed.take_error();
    else count = read_count(results.value());
    // The server reports a timeout and a cancel request with the same SQLSTATE, so the elapsed
    // time tells them apart. A limit of 1500 ms is named as 1.5 s; a cancel before that keeps its
    // own error.
    if (!count.ok() && count.error().kind() == AppErrorKind::Cancelled &&
        std::chrono::steady_clock::now() - started >= time_limit)
      count = AppError::message(fmt::format("the count took longer than {} s, the time limit of a dry run",
                                            std::chrono::duration<double>(time_limit).count()));
  }
  // Rolled back whatever happened; a connection that failed is dropped by the caller anyway.
  auto rolled_back = co_await step("ROLLBACK");
  // The count's own error goes first; a failed ROLLBACK is reported only when the count itself
  // succeeded.
  if (count.ok() && !rolled_back.ok()) co_return rolled_back.take_error();
  co_return count;
}

}  // namespace pelmora
