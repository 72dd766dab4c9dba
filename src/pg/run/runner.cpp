#include "pg/run/runner.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "logging/command_log.hpp"
#include "pg/mod/errors.hpp"
#include "pg/run/classify.hpp"
#include "pg/run/split_statements.hpp"
#include "pg/run/type_names.hpp"
#include "pg/run/utf16_offsets.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

namespace {

using Clock = std::chrono::steady_clock;
using Results = std::vector<PgResult>;

constexpr std::string_view kCursor = "pelmora_rows";
constexpr std::string_view kProbe = "SELECT now() = statement_timestamp()";
// The statements of a cursor batch: opening, DECLARE, FETCH, CLOSE, closing; one result each.
constexpr std::size_t kBatchResults = 5;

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
  columns.reserve(static_cast<std::size_t>(std::max(PQnfields(r), 0)));
  for (int i = 0; i < PQnfields(r); ++i) columns.push_back(ResultColumn{PQfname(r, i), "unknown", 0});
  return columns;
}

// Rows kept up to the limit; the driver hands them over one result at a time (on its own task, while
// the runner waits), so the collector is shared rather than living in the runner's frame.
struct RowCollector {
  std::uint64_t limit = 1;
  bool described = false;
  std::vector<ResultColumn> columns;  // from the first row's description, when none were known
  ResultRows rows;
  bool truncated = false;

  void describe(const pg_result* r) {
    if (described) return;
    described = true;
    columns = unknown_columns(r);
  }
  // Copies the rows of a result (or the one row of a streamed one) while there is room.
  void take(const pg_result* r) {
    for (int row = 0; row < PQntuples(r); ++row) {
      if (rows.size() >= limit) {
        truncated = true;
        return;
      }
      rows.copy(r, row);
    }
  }
  // Keeps a fetched result as it is, up to the limit.
  void keep(PgResult r) {
    const auto n = static_cast<std::uint64_t>(PQntuples(r.get()));
    if (n > limit) truncated = true;
    rows.keep(std::shared_ptr<const pg_result>(r.release(), PgResultFree{}),
              static_cast<std::size_t>(std::min(n, limit)));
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

// The SQLSTATE of the first failed result of an answer; nothing when none failed, empty when the failure
// has no code (the driver's own).
std::optional<std::string_view> first_failure_code(const Results& results) {
  for (const auto& r : results) {
    if (failed(r.get())) {
      const char* code = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
      return code != nullptr ? std::string_view(code) : std::string_view();
    }
  }
  return std::nullopt;
}

// The transaction state a probe's answer tells (see probe_transaction_state).
TransactionState probed_state(const Result<Results>& answer) {
  if (!answer.ok()) return TransactionState::Unknown;
  if (const auto code = first_failure_code(answer.value()))
    return *code == "25P02" ? TransactionState::Failed : TransactionState::Unknown;
  for (const auto& r : answer.value()) {
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQnfields(r.get()) < 1) continue;
    for (int row = 0; row < PQntuples(r.get()); ++row)
      if (PQgetisnull(r.get(), row, 0) == 0)
        return std::string_view(PQgetvalue(r.get(), row, 0)) == "t" ? TransactionState::Idle : TransactionState::Active;
  }
  return TransactionState::Unknown;
}

// A parse and a description that both succeeded.
bool described_ok(const Results& described) {
  return described.size() == 2 && !failed(described[0].get()) && !failed(described[1].get());
}

// A description with at least one column: the statement returns rows.
bool describes_rows(const Results& described) { return described_ok(described) && PQnfields(described[1].get()) > 0; }

class Runner {
 public:
  Runner(std::shared_ptr<TabClient> tab, RunOptions options) : tab_(std::move(tab)), options_(std::move(options)) {}

  // `last`: no statement of this run follows, so the closing probe of the transaction state may go
  // out together with the statement's own work (it is asked right after it either way).
  Task<void> run(const SqlStatement& statement, StatementResult& r, bool last) {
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
      co_await plain(statement.text, r, false);
      co_return;
    }
    // The description, and behind it (in the same go, when the statement turns out to return rows)
    // the probe that the cursor path asks first when the state is not yet known.
    const bool may_use_cursor = fetches_with_cursor(statement.text);
    std::vector<PgClient::Step> steps;
    steps.push_back({PgClient::Step::Kind::Describe, statement.text, nullptr, nullptr});
    if (may_use_cursor && !cache_)
      steps.push_back({PgClient::Step::Kind::Simple, std::string(kProbe), nullptr, describes_rows});
    auto answers = co_await client().chain(std::move(steps));
    bool cursor = false;
    if (!answers.empty() && answers[0].ok() && described_ok(answers[0].value())) {
      const pg_result* d = answers[0].value()[1].get();
      r.returns_rows = PQnfields(d) > 0;
      if (r.returns_rows) r.columns = co_await described_columns(client(), d);
      cursor = r.returns_rows && may_use_cursor;
    }
    if (answers.size() > 1) cache_ = probed_state(answers[1]);
    if (cursor) co_await through_cursor(statement.text, r, last);
    else co_await plain(statement.text, r, last);
  }

  // The transaction state asked right after the last statement's own work, when it went out with it.
  std::optional<TransactionState> state_after() const { return state_after_; }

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

  // The statement as written; with `probe_after`, the probe goes out right behind it (whatever its
  // outcome, nothing else is sent in between). Behind a read-only pooler it runs in its own read-only
  // transaction: BEGIN READ ONLY, then the statement alone through the extended protocol (whose
  // unnamed statement the server refuses to hold several commands, so no hidden COMMIT can end the
  // transaction early), then COMMIT; each its own message, so a trailing line comment cannot swallow
  // what follows.
  Task<void> plain(const std::string& text, StatementResult& r, bool probe_after) {
    cache_.reset();
    auto rows = std::make_shared<RowCollector>();
    rows->limit = options_.row_limit;
    if (!options_.read_only_pooler) {
      std::vector<PgClient::Step> steps;
      steps.push_back({PgClient::Step::Kind::SimpleRows, text, sink_into(rows), nullptr});
      if (probe_after) steps.push_back({PgClient::Step::Kind::Simple, std::string(kProbe), nullptr, nullptr});
      auto answers = co_await client().chain(std::move(steps));
      if (answers.size() > 1) state_after_ = probed_state(answers[1]);
      finish_plain(answers.at(0), text, r, *rows);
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

  Task<void> rollback() { co_await end_failed_block(client()); }

  Task<TransactionState> connection_state() {
    switch (co_await client().transaction_status()) {
      case PQTRANS_IDLE: co_return TransactionState::Idle;
      case PQTRANS_INTRANS: co_return TransactionState::Active;
      case PQTRANS_INERROR: co_return TransactionState::Failed;
      default: co_return TransactionState::Unknown;
    }
  }

  // BEGIN (or SAVEPOINT inside the user's transaction); DECLARE, FETCH limit + 1, CLOSE; COMMIT: one
  // message, one round trip. With `probe_after` the probe is the message's last statement: it runs
  // only when everything before it succeeded, after COMMIT (or RELEASE), and as the message's own
  // statements share one statement time, it tells an open block from none exactly as it does alone.
  Task<void> through_cursor(const std::string& text, StatementResult& r, bool probe_after) {
    if (!cache_) cache_ = co_await probe_transaction_state(client());
    // When the probe could not tell, the connection's own record of the last ReadyForQuery decides: a
    // BEGIN ... COMMIT wrap inside the user's open block would commit it.
    const auto state = *cache_ != TransactionState::Unknown ? *cache_ : co_await connection_state();
    if (state == TransactionState::Failed || state == TransactionState::Unknown) {
      co_await plain(text, r, probe_after);  // meets the server's own error for an aborted block
      co_return;
    }
    const bool savepoint = state == TransactionState::Active;
    const std::string_view opening = savepoint ? "SAVEPOINT pelmora_fetch" : "BEGIN";
    const std::string_view closing = savepoint ? "RELEASE SAVEPOINT pelmora_fetch" : "COMMIT";
    const std::string_view closing_failed =
        savepoint ? "ROLLBACK TO SAVEPOINT pelmora_fetch; RELEASE SAVEPOINT pelmora_fetch" : "ROLLBACK";
    const std::uint64_t fetch =
        options_.row_limit == std::numeric_limits<std::uint64_t>::max() ? options_.row_limit : options_.row_limit + 1;
    const auto cursor_text = fmt::format("DECLARE {0} NO SCROLL CURSOR FOR {1}\n;\nFETCH {2} FROM {0};\nCLOSE {0}",
                                         kCursor, body_of(text), fetch);
    const auto sent_text = fmt::format("{};\n{};\n{}", opening, cursor_text, closing);

    RowCollector rows;
    rows.limit = options_.row_limit;
    auto sent = co_await client().simple_query(probe_after ? fmt::format("{};\n{}", sent_text, kProbe) : sent_text);
    std::optional<DbErrorDetails> error;
    bool declared = false;
    if (!sent.ok()) {
      error = driver_failure(sent.error());
    } else {
      auto& results = sent.value();
      int completions = 0;
      for (std::size_t i = 0; i < results.size() && i < kBatchResults; ++i) {
        const pg_result* res = results[i].get();
        const auto st = PQresultStatus(res);
        if (failed(res)) {
          error = db_error_details(res);
          break;
        }
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
          if (++completions >= 2) declared = true;
        }
        if (st == PGRES_TUPLES_OK) {
          declared = true;
          if (r.columns.empty()) r.columns = unknown_columns(res);
          rows.keep(std::move(results[i]));
        }
      }
      if (!error && results.size() > kBatchResults) {
        Results probe;
        for (std::size_t i = kBatchResults; i < results.size(); ++i) probe.push_back(std::move(results[i]));
        state_after_ = probed_state(Result<Results>(std::move(probe)));
      }
    }
    if (!error) {
      r.rows = std::move(rows.rows);
      r.truncated = rows.truncated;
      r.row_count = r.rows.size();
      co_return;
    }
    if (!(savepoint && declared)) co_await end_failed_block(client(), std::string(closing_failed));
    if (declared || error->code == "57014") {
      r.error = statement_error(*error, sent_text);
      r.rows = std::move(rows.rows);
      r.truncated = rows.truncated;
      r.row_count = 0;
      co_return;
    }
    // Failed before the cursor existed: the statement runs as written, and its own error (with a
    // position in its own text) is the one reported.
    co_await plain(text, r, probe_after);
  }

  std::shared_ptr<TabClient> tab_;
  RunOptions options_;
  std::optional<TransactionState> cache_;
  std::optional<TransactionState> state_after_;
};

// The statements to run: all of them, or the one at the caret.
std::vector<SqlStatement> choose(std::vector<SqlStatement> all, std::string_view sql,
                                 std::optional<std::uint64_t> caret) {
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
  co_return probed_state(co_await client.simple_query(std::string(kProbe)));
}

Task<void> end_failed_block(PgClient& client, std::string text) {
  // A few tries: the late signal is one, and a cancel the user sends meanwhile is another.
  for (int tries = 0; tries < 3; ++tries) {
    auto sent = co_await client.simple_query(text);
    if (!sent.ok() || first_failure_code(sent.value()) != "57014") co_return;
  }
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
    co_await runner.run(statement, r, i + 1 == chosen.size());
    r.elapsed_ms = elapsed_ms(Clock::now() - statement_started);
    const bool stop = r.error.has_value();
    out.results.push_back(std::move(r));
    if (stop) break;
  }
  if (pooler) out.transaction = TransactionState::Unknown;
  else if (auto known = runner.state_after()) out.transaction = *known;
  else out.transaction = co_await probe_transaction_state(*tab->client);
  out.notices = drain_session_notices(*tab);
  out.elapsed_ms = elapsed_ms(Clock::now() - started);
  co_return out;
}

}  // namespace pelmora
