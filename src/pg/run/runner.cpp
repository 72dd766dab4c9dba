#include "pg/run/runner.hpp"

#include <libpq-fe.h>

#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "logging/command_log.hpp"
#include "pg/mod/errors.hpp"
#include "pg/run/classify.hpp"
#include "pg/run/split_statements.hpp"
#include "pg/run/type_names.hpp"
#include "pg/run/utf16_offsets.hpp"
#include "pg/run/utf8_text.hpp"

namespace pelmora {

namespace {

using Clock = std::chrono::steady_clock;
using Results = std::vector<PgResult>;

constexpr std::string_view kCursor = "pelmora_rows";

bool failed(const pg_result* r) {
  const auto st = PQresultStatus(r);
  return st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE;
}

StatementError refusal(std::string_view message) {
  StatementError e;
  e.message = std::string(message);
  return e;
}

// The error record of a server error; its position becomes UTF-16 units of the text that was sent.
StatementError statement_error(const DbErrorDetails& d, std::string_view sent) {
  StatementError e;
  e.message = d.message;
  e.code = d.code;
  e.detail = d.detail;
  e.hint = d.hint;
  e.severity = d.severity;
  if (d.position) e.position = utf16_position_from_server(sent, *d.position);
  return e;
}

// A failure of the connection itself: the driver's text, no code.
DbErrorDetails driver_failure(const AppError& error) {
  if (const auto* db = error.db()) return *db;
  return DbErrorDetails{error.display()};
}

std::uint64_t cmd_tuples(const pg_result* r) {
  const char* text = PQcmdTuples(const_cast<pg_result*>(r));
  if (text == nullptr || *text == '\0') return 0;
  return std::strtoull(text, nullptr, 10);
}

std::vector<ResultColumn> unknown_columns(const pg_result* r) {
  std::vector<ResultColumn> columns;
  for (int i = 0; i < PQnfields(r); ++i) columns.push_back(ResultColumn{PQfname(r, i), "unknown", 0});
  return columns;
}

// Rows kept up to the limit; the driver hands them over one result at a time (on its own task, while
// the runner waits), so the collector is shared rather than living in the runner's frame.
struct RowCollector {
  std::uint64_t limit = 1;
  bool described = false;
  std::vector<ResultColumn> columns;  // from the first row's description, when none were known
  std::vector<ResultRow> rows;
  bool truncated = false;

  void describe(const pg_result* r) {
    if (described) return;
    described = true;
    columns = unknown_columns(r);
  }
  void take(const pg_result* r) {
    for (int row = 0; row < PQntuples(r); ++row) {
      if (rows.size() >= limit) {
        truncated = true;
        return;
      }
      ResultRow values;
      values.reserve(static_cast<std::size_t>(PQnfields(r)));
      for (int col = 0; col < PQnfields(r); ++col) {
        if (PQgetisnull(r, row, col) != 0) values.emplace_back(std::nullopt);
        else values.emplace_back(std::string(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col))));
      }
      rows.push_back(std::move(values));
    }
  }
};

PgClient::RowSink sink_into(const std::shared_ptr<RowCollector>& rows) {
  return [rows](PgResult r) {
    rows->describe(r.get());
    rows->take(r.get());
  };
}

std::string body_of(std::string_view text) {
  text = text.substr(0, text.size() - trailing_whitespace_bytes(text));
  while (!text.empty() && text.back() == ';') text.remove_suffix(1);
  return std::string(text);
}

class Runner {
 public:
  Runner(std::shared_ptr<TabClient> tab, RunOptions options) : tab_(std::move(tab)), options_(std::move(options)) {}

  Task<void> run(const SqlStatement& statement, StatementResult& r) {
    r.command = statement_kind(statement.text);
    if (copies_to_client(statement.text)) {
      r.error = refusal(kCopyRefusal);
      co_return;
    }
    if (options_.read_only_pooler && is_transaction_kind(r.command)) {
      r.error = refusal(kPoolerTransactionRefusal);
      co_return;
    }
    if (options_.pooler_mode) {
      co_await plain(statement.text, r);
      co_return;
    }
    bool cursor = false;
    auto described = co_await client().describe(statement.text);
    if (described.ok() && described.value().size() == 2 && !failed(described.value()[0].get()) &&
        !failed(described.value()[1].get())) {
      const pg_result* d = described.value()[1].get();
      r.returns_rows = PQnfields(d) > 0;
      if (r.returns_rows) r.columns = co_await described_columns(client(), d);
      cursor = r.returns_rows && fetches_with_cursor(statement.text);
    }
    if (cursor) co_await through_cursor(statement.text, r);
    else co_await plain(statement.text, r);
  }

 private:
  PgClient& client() { return *tab_->client; }
  bool stopped() const { return options_.stop && options_.stop->load(); }

  // Rows, completions and the first error of a plain run, in the order the results came.
  void take_plain(const Results& results, StatementResult& r, RowCollector& rows, bool count_all) {
    for (const auto& res : results) {
      const auto st = PQresultStatus(res.get());
      if (st == PGRES_TUPLES_OK) {
        rows.describe(res.get());
        rows.take(res.get());
        r.returns_rows = true;
      }
      if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
        if (count_all) r.row_count = cmd_tuples(res.get());
      }
    }
    if (rows.described) r.returns_rows = true;
    if (r.columns.empty() && rows.described) r.columns = rows.columns;
  }

  // The statement as written. Behind a read-only pooler it runs in its own read-only transaction:
  // BEGIN READ ONLY, then the statement alone through the extended protocol (whose unnamed statement
  // the server refuses to hold several commands, so no hidden COMMIT can end the transaction early),
  // then COMMIT; each its own message, so a trailing line comment cannot swallow what follows.
  Task<void> plain(const std::string& text, StatementResult& r) {
    cache_.reset();
    auto rows = std::make_shared<RowCollector>();
    rows->limit = options_.row_limit;
    if (!options_.read_only_pooler) {
      auto sent = co_await client().simple_query_rows(text, sink_into(rows));
      finish_plain(sent, text, r, *rows);
      co_return;
    }
    auto begun = co_await client().simple_query("BEGIN READ ONLY");
    if (!begun.ok() || first_error(begun.value()).ok() == false) {
      finish_plain(begun, text, r, *rows);
      co_await rollback();
      co_return;
    }
    if (stopped()) {
      co_await rollback();
      r.error = refusal("cancelled");
      co_return;
    }
    auto sent = co_await client().query_rows(text, {}, sink_into(rows));
    finish_plain(sent, text, r, *rows);
    if (r.error) {
      co_await rollback();
      co_return;
    }
    auto committed = co_await client().simple_query("COMMIT");
    if (!committed.ok()) {
      r.error = statement_error(driver_failure(committed.error()), text);
    } else if (auto e = first_failed(committed.value())) {
      r.error = statement_error(db_error_details(e), "COMMIT");
      co_await rollback();
    }
  }

  void finish_plain(const Result<Results>& sent, const std::string& text, StatementResult& r, RowCollector& rows) {
    if (!sent.ok()) {
      r.error = statement_error(driver_failure(sent.error()), text);
    } else {
      take_plain(sent.value(), r, rows, true);
      if (auto e = first_failed(sent.value())) r.error = statement_error(db_error_details(e), text);
    }
    if (rows.described) r.returns_rows = true;
    if (r.columns.empty() && rows.described) r.columns = rows.columns;
    r.rows = std::move(rows.rows);
    r.truncated = rows.truncated;
    if (r.error) r.row_count = 0;
  }

  static const pg_result* first_failed(const Results& results) {
    for (const auto& res : results)
      if (failed(res.get())) return res.get();
    return nullptr;
  }

  Task<void> rollback() { (void)co_await client().simple_query("ROLLBACK"); }

  // BEGIN (or SAVEPOINT inside the user's transaction); DECLARE, FETCH limit + 1, CLOSE; COMMIT: one
  // message, one round trip.
  Task<void> through_cursor(const std::string& text, StatementResult& r) {
    if (!cache_) cache_ = co_await probe_transaction_state(client());
    if (*cache_ == TransactionState::Failed) {
      co_await plain(text, r);  // meets the server's own error for the aborted block
      co_return;
    }
    const bool savepoint = *cache_ == TransactionState::Active;
    const std::string_view opening = savepoint ? "SAVEPOINT pelmora_fetch" : "BEGIN";
    const std::string_view closing = savepoint ? "RELEASE SAVEPOINT pelmora_fetch" : "COMMIT";
    const std::string_view closing_failed =
        savepoint ? "ROLLBACK TO SAVEPOINT pelmora_fetch; RELEASE SAVEPOINT pelmora_fetch" : "ROLLBACK";
    const std::uint64_t fetch = options_.row_limit == std::numeric_limits<std::uint64_t>::max()
                                    ? options_.row_limit
                                    : options_.row_limit + 1;
    const auto cursor_text =
        fmt::format("DECLARE {0} NO SCROLL CURSOR FOR {1}\n;\nFETCH {2} FROM {0};\nCLOSE {0}", kCursor, body_of(text), fetch);
    const auto sent_text = fmt::format("{};\n{};\n{}", opening, cursor_text, closing);

    RowCollector rows;
    rows.limit = options_.row_limit;
    auto sent = co_await client().simple_query(sent_text);
    std::optional<DbErrorDetails> error;
    bool declared = false;
    if (!sent.ok()) {
      error = driver_failure(sent.error());
    } else {
      int completions = 0;
      for (const auto& res : sent.value()) {
        const auto st = PQresultStatus(res.get());
        if (failed(res.get())) {
          error = db_error_details(res.get());
          break;
        }
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
          if (++completions >= 2) declared = true;
        }
        if (st == PGRES_TUPLES_OK) {
          declared = true;
          if (r.columns.empty()) r.columns = unknown_columns(res.get());
          rows.take(res.get());
        }
      }
    }
    if (!error) {
      r.rows = std::move(rows.rows);
      r.truncated = rows.truncated;
      r.row_count = r.rows.size();
      co_return;
    }
    if (!(savepoint && declared)) (void)co_await client().simple_query(std::string(closing_failed));
    if (declared || error->code == "57014") {
      r.error = statement_error(*error, sent_text);
      r.rows = std::move(rows.rows);
      r.truncated = rows.truncated;
      r.row_count = 0;
      co_return;
    }
    // Failed before the cursor existed: the statement runs as written, and its own error (with a
    // position in its own text) is the one reported.
    co_await plain(text, r);
  }

  std::shared_ptr<TabClient> tab_;
  RunOptions options_;
  std::optional<TransactionState> cache_;
};

// The statements to run: all of them, or the one at the caret.
std::vector<SqlStatement> choose(std::vector<SqlStatement> all, std::string_view sql, std::optional<std::uint64_t> caret) {
  if (!caret || all.empty()) return all;
  const std::uint64_t b = byte_offset_from_utf16(sql, *caret);
  const SqlStatement* pick = nullptr;
  for (const auto& s : all)
    if (s.start <= b && b <= s.end) {
      pick = &s;
      break;
    }
  if (pick == nullptr)
    for (const auto& s : all)
      if (s.end <= b) pick = &s;
  if (pick == nullptr) pick = &all.front();
  return {*pick};
}

}  // namespace

Task<TransactionState> probe_transaction_state(PgClient& client) {
  auto answer = co_await client.simple_query("SELECT now() = statement_timestamp()");
  if (!answer.ok()) co_return TransactionState::Unknown;
  for (const auto& r : answer.value()) {
    if (failed(r.get())) {
      const char* code = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
      co_return code != nullptr && std::string_view(code) == "25P02" ? TransactionState::Failed
                                                                       : TransactionState::Unknown;
    }
  }
  for (const auto& r : answer.value()) {
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQnfields(r.get()) < 1) continue;
    for (int row = 0; row < PQntuples(r.get()); ++row)
      if (PQgetisnull(r.get(), row, 0) == 0)
        co_return std::string_view(PQgetvalue(r.get(), row, 0)) == "t" ? TransactionState::Idle
                                                                         : TransactionState::Active;
  }
  co_return TransactionState::Unknown;
}

Task<RunSqlResult> run_statements(std::shared_ptr<TabClient> tab, std::string sql, std::optional<std::uint64_t> caret,
                                  RunOptions options) {
  const auto started = Clock::now();
  if (options.row_limit == 0) options.row_limit = 1;
  RunSqlResult out;
  const auto chosen = choose(split_sql_text(sql), sql, caret);
  Utf16Offsets offsets(sql);
  const bool pooler = options.pooler_mode;
  Runner runner(tab, options);
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (options.stop && options.stop->load()) break;
    const auto& statement = chosen[i];
    const auto statement_started = Clock::now();
    StatementResult r;
    r.index = i;
    r.start = offsets.to_utf16(statement.start);
    r.end = offsets.to_utf16(statement.end);
    co_await runner.run(statement, r);
    r.elapsed_ms = elapsed_ms(Clock::now() - statement_started);
    const bool stop = r.error.has_value();
    out.results.push_back(std::move(r));
    if (stop) break;
  }
  out.transaction = pooler ? TransactionState::Unknown : co_await probe_transaction_state(*tab->client);
  out.notices = drain_session_notices(*tab);
  out.elapsed_ms = elapsed_ms(Clock::now() - started);
  co_return out;
}

}  // namespace pelmora
