/*
 * Runs one statement for the Assistant on a tab's connection, collects its rows up to a limit and
 * rolls back. run_read_only holds the tab's run lock from start to end, so that its BEGIN,
 * statement and ROLLBACK aren't mixed with other work that takes the same lock. Rows reach the
 * Collector through a callback and through the final results. The outcome holds either rows or an
 * error text, and server errors pass through error_text, which decides how much is told.
 */
#include "assistant/tools/read_only.hpp"

#include <libpq-fe.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "pg/connect/session.hpp"
#include "pg/mod/errors.hpp"

namespace pelmora {

namespace {

struct Collector {
  std::mutex m;
  std::uint64_t limit = 0;
  ReadOnlyRows rows;
  bool described = false;

  void describe(const pg_result* r) {
    rows.columns.clear();
    for (int i = 0; i < PQnfields(r); ++i) rows.columns.emplace_back(PQfname(r, i));
    described = true;
  }
  void add(const pg_result* r) {
    std::lock_guard lock(m);
    // The names are taken from the first result only, as further results of the same statement
    // repeat the same columns.
    if (!described) describe(r);
    for (int row = 0; row < PQntuples(r); ++row) {
      ++rows.total;
      // Rows past the limit are still counted, so total stays exact: with limit 0 and 300 rows,
      // total is 300 and rows is empty.
      if (rows.rows.size() >= limit) continue;
      std::vector<std::optional<std::string>> cells;
      for (int col = 0; col < PQnfields(r); ++col) {
        // NULL and an empty text both have length 0, so NULL is told apart first.
        if (PQgetisnull(r, row, col) != 0) cells.emplace_back(std::nullopt);
        else
          cells.emplace_back(std::string(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col))));
      }
      rows.rows.push_back(std::move(cells));
    }
  }
};

// Error classes whose messages never quote a row value: syntax and names, unsupported features,
// transaction state, resources and operator intervention (time-outs and cancels).
bool echoes_no_values(const std::optional<std::string>& code) {
  // No code means true, which is why error_text may read the code once this answers false. 42P01
  // (unknown table) answers true, 23505 (duplicate key) false.
  if (!code || code->size() < 2) return true;
  const auto cls = code->substr(0, 2);
  return cls == "42" || cls == "0A" || cls == "25" || cls == "53" || cls == "57";
}

std::string error_text(const DbErrorDetails& details, ErrorText errors) {
  if (errors == ErrorText::WithoutValues && !echoes_no_values(details.code))
    return fmt::format(
        "The statement failed with SQLSTATE {}. The server's message isn't shown, because it can hold row values "
        "that aren't shared with the Assistant.",
        *details.code);
  return display_db_error(details);
}

Task<void> leave_transaction(PgClient& client) {
  if (co_await client.transaction_status() != PQTRANS_IDLE) (void)co_await client.simple_query("ROLLBACK");
}

// SET LOCAL ends with the transaction, so neither time-out stays on the tab's connection.
constexpr std::string_view kReadOnlyBegin =
    "BEGIN READ ONLY;\nSET LOCAL statement_timeout = '15s';\nSET LOCAL lock_timeout = '2s'";

}  // namespace

Task<ReadOnlyOutcome> run_read_only(TabClient& tab, std::string statement, std::uint64_t row_limit, ErrorText errors) {
  auto guard = co_await tab.run_lock.lock();
  PgClient& client = *tab.client;
  co_await leave_transaction(client);  // an earlier call that was abandoned half-way
  ReadOnlyOutcome out;
  // The first failed result, or the connection's failure, becomes the answer.
  const auto failed = [&](const Result<std::vector<PgResult>>& results) {
    if (!results.ok()) {
      const auto& e = results.error();
      out.error = e.db() ? error_text(*e.db(), errors) : e.display();
      return true;
    }
    for (const auto& r : results.value()) {
      const auto status = PQresultStatus(r.get());
      if (status != PGRES_FATAL_ERROR && status != PGRES_BAD_RESPONSE) continue;
      out.error = error_text(db_error_details(r.get()), errors);
      return true;
    }
    return false;
  };
  if (failed(co_await client.simple_query(std::string(kReadOnlyBegin)))) {
    co_await leave_transaction(client);
    co_return out;
  }
  // The statement goes alone through the extended protocol: the server refuses a text that holds a
  // second statement (a COMMIT would end the read-only transaction), whatever the guard missed.
  auto collector = std::make_shared<Collector>();
  collector->limit = row_limit;
  auto results =
      co_await client.query_rows(std::move(statement), {}, [collector](PgResult r) { collector->add(r.get()); });
  if (failed(results)) {
    co_await leave_transaction(client);
    co_return out;
  }
  for (const auto& r : results.value()) {
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) continue;
    if (PQntuples(r.get()) > 0) {
      collector->add(r.get());
    } else {
      // A result without rows still names its columns, so an empty answer has them too.
      std::lock_guard lock(collector->m);
      collector->describe(r.get());
    }
  }
  // Must be read before the rollback, which would leave the connection idle either way.
  const bool inside = co_await client.transaction_status() == PQTRANS_INTRANS;
  co_await leave_transaction(client);
  if (!inside) {
    out.error = "The statement didn't end inside its read-only transaction, so nothing of it is shown.";
    co_return out;
  }
  std::lock_guard lock(collector->m);
  out.rows = std::move(collector->rows);
  co_return out;
}

}  // namespace pelmora
