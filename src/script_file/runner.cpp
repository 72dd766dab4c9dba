#include "script_file/runner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <libpq-fe.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "logging/command_log.hpp"
#include "logging/log.hpp"
#include "pg/connect/copy_in.hpp"
#include "pg/connect/session.hpp"
#include "pg/mod/errors.hpp"
#include "pg/run/split_statements.hpp"
#include "script_file/statement_preview.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::size_t kReadSize = 131072;
constexpr auto kEndTimeout = std::chrono::seconds(10);
// How long a COMMIT cancelled for being late may take to answer.
constexpr auto kLateCommitAnswer = std::chrono::seconds(10);
// A server cancel answers the statement before cancel_query raises the flag: how long a statement
// cancelled by "user request" waits for the flag before it counts as a plain error.
constexpr auto kCancelFlagGrace = std::chrono::milliseconds(500);
constexpr std::string_view kQueryCanceled = "57014";

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

DbErrorDetails details_of(const AppError& e) {
  if (const auto* db = e.db()) return *db;
  if (e.kind() == AppErrorKind::Cancelled)
    return DbErrorDetails{"canceling statement due to user request", std::string(kQueryCanceled)};
  return DbErrorDetails{e.display()};
}

// The first failed result among a statement's results, as details.
std::optional<DbErrorDetails> failure_of(const Result<std::vector<PgResult>>& results) {
  if (!results.ok()) return details_of(results.error());
  for (const auto& r : results.value()) {
    const auto st = PQresultStatus(r.get());
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE) return db_error_details(r.get());
  }
  return std::nullopt;
}

template <class T>
std::optional<DbErrorDetails> failure_of(const Result<T>& r) {
  if (r.ok()) return std::nullopt;
  return details_of(r.error());
}

bool is_cancel_code(const DbErrorDetails& d) { return d.code && *d.code == kQueryCanceled; }

// The command word of a backslash line: its first run of non-white-space characters.
std::string psql_command_word(std::string_view text) {
  std::size_t i = leading_whitespace_bytes(text);
  const std::size_t start = i;
  while (i < text.size()) {
    const auto c = decode_utf8_at(text, i);
    if (is_unicode_whitespace(c.code_point)) break;
    i += c.length;
  }
  if (i == start) return "\\";
  return utf8_lossy(text.substr(start, i - start));
}

struct PendingCopy {
  std::unique_ptr<CopySink> sink;
  std::uint64_t index = 0;
  std::uint64_t line = 0;
};

enum class Next { Go, Stop };

class Runner {
 public:
  Runner(ScriptRun& run, const ScriptRunInput& in) : run_(run), in_(in) {}

  // The read loop; fails only when a read fails.
  Task<Status> read_loop(int fd, std::uint64_t total_bytes) {
    auto& s = run_.summary;
    std::vector<char> buffer(kReadSize, 0);
    SqlSplitter splitter(SplitOptions{true, true});
    std::vector<SplitEvent> events;
    std::uint64_t fed = 0;
    for (;;) {
      if (flag()) {
        s.cancelled = true;
        co_return ok_status();
      }
      ssize_t n = 0;
      do {
        n = ::read(fd, buffer.data(), buffer.size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) co_return AppError::io_from_errno(errno);
      const bool ended = n == 0;
      if (!ended) splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), events);
      else splitter.finish(events);
      s.bytes_read = std::max(s.bytes_read, fed);
      fed += static_cast<std::uint64_t>(n);

      bool stop = false;
      for (auto& event : events) {
        if (co_await handle(event) == Next::Stop) {
          stop = true;
          break;
        }
      }
      events.clear();
      if (stop) co_return ok_status();
      if (ended) {
        s.bytes_read = total_bytes;
        pending_.reset();  // data that never ended: the COPY is abandoned and loads nothing
        co_return ok_status();
      }
    }
  }

  void drop_pending_copy() { pending_.reset(); }

 private:
  bool flag() const { return in_.cancel.cancelled->load(); }

  Next cancelled() {
    run_.summary.cancelled = true;
    return Next::Stop;
  }

  // The work raced against the cancel flag; nothing when the flag was seen first.
  template <class T>
  Task<std::optional<Result<T>>> raced(Task<Result<T>> work) {
    auto outcome = co_await (std::move(work) || wait_cancelled(in_.cancel));
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
    co_return std::nullopt;
  }

  // A 57014 error may arrive just before cancel_query raises the flag; wait a moment for it.
  Task<bool> cancel_follows() {
    if (flag()) co_return true;
    asio::steady_timer timer(co_await asio::this_coro::executor, kCancelFlagGrace);
    auto r = co_await (wait_cancelled(in_.cancel) || timer.async_wait(asio::use_awaitable));
    co_return r.index() == 0;
  }

  // A failed operation: cancelled when the flag explains it, otherwise recorded.
  Task<Next> failed(const DbErrorDetails& d, std::uint64_t index, std::uint64_t line) {
    if (is_cancel_code(d) && co_await cancel_follows()) co_return cancelled();
    co_return record_statement_error(run_, index, line, d) ? Next::Stop : Next::Go;
  }

  void drain_notices() { (void)drain_session_notices(*run_.client); }

  Task<Next> handle(SplitEvent& event) {
    if (auto* e = std::get_if<split_event::Statement>(&event)) co_return co_await statement(e->statement);
    if (auto* e = std::get_if<split_event::PsqlCommand>(&event)) {
      psql_command(*e);
      co_return Next::Go;
    }
    if (auto* e = std::get_if<split_event::CopyFromStdin>(&event)) co_return co_await copy_start(e->statement);
    if (auto* e = std::get_if<split_event::CopyChunk>(&event)) co_return co_await copy_chunk(std::move(e->bytes));
    co_return co_await copy_end(std::get<split_event::CopyEnd>(event).terminated);
  }

  Task<Next> statement(const SqlStatement& st) {
    auto& s = run_.summary;
    ++s.statements;
    s.bytes_read = std::max(s.bytes_read, st.end);
    throttle_script_progress(run_, statement_preview(st.text));
    const auto index = s.statements;
    if (flag()) co_return cancelled();  // nothing more reaches the server once the user has cancelled
    // Rows are read and dropped as they arrive.
    auto result = co_await raced(run_.client->client->simple_query_rows(st.text, [](PgResult) {}));
    drain_notices();
    if (!result) co_return cancelled();
    if (auto d = failure_of(*result)) co_return co_await failed(*d, index, st.line);
    co_return Next::Go;
  }

  void psql_command(const split_event::PsqlCommand& c) {
    auto& s = run_.summary;
    ++s.warning_count;
    if (s.warnings.size() < kKeptRecords)
      s.warnings.push_back(ScriptWarning{
          c.line, fmt::format("Skipped the psql command {}: only SQL runs here.", psql_command_word(c.text))});
  }

  Task<Next> copy_start(const SqlStatement& st) {
    auto& s = run_.summary;
    ++s.statements;
    throttle_script_progress(run_, statement_preview(st.text));
    const auto index = s.statements;
    if (flag()) co_return cancelled();
    auto sink = co_await raced(CopySink::start(run_.client->client, st.text));
    drain_notices();
    if (!sink) co_return cancelled();
    if (auto d = failure_of(*sink)) {
      // The connection stays as it is: a transaction block the file opened fails as a whole, as it
      // would in the interactive terminal. The COPY's data lines are dropped.
      co_return co_await failed(*d, index, st.line);
    }
    pending_.reset();
    pending_ = PendingCopy{std::move(sink->value()), index, st.line};
    co_return Next::Go;
  }

  Task<Next> copy_chunk(std::string bytes) {
    if (!pending_) co_return Next::Go;
    if (flag()) co_return cancelled();
    auto written = co_await raced(pending_->sink->write(std::move(bytes)));
    if (!written) co_return cancelled();
    if (auto d = failure_of(*written)) {
      auto copy = std::exchange(pending_, std::nullopt);
      co_return co_await failed(*d, copy->index, copy->line);
    }
    co_return Next::Go;
  }

  Task<Next> copy_end(bool terminated) {
    if (!pending_) co_return Next::Go;
    auto copy = std::exchange(pending_, std::nullopt);
    if (!terminated) {
      const bool stop =
          record_statement_error(run_, copy->index, copy->line,
                                 DbErrorDetails{"The COPY data ends before its \\. line, so it was not loaded."});
      copy.reset();
      co_return stop ? Next::Stop : Next::Go;
    }
    if (flag()) co_return cancelled();
    auto rows = co_await raced(copy->sink->finish());
    drain_notices();
    if (!rows) co_return cancelled();
    if (auto d = failure_of(*rows)) co_return co_await failed(*d, copy->index, copy->line);
    run_.summary.copied_rows += rows->value();
    co_return Next::Go;
  }

  ScriptRun& run_;
  const ScriptRunInput& in_;
  std::optional<PendingCopy> pending_;
};

// After the time limit the server is asked to cancel a COMMIT that has not answered, unless it has
// answered by then.
Task<void> cancel_when_late(std::shared_ptr<std::atomic<bool>> answered, CancelToken token) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kEndTimeout);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec || answered->load()) co_return;
  if (auto failure = co_await send_cancel_request(token))
    log::warn(log::target::script_file, "cancel request for a late COMMIT failed: {}", *failure);
}

// "COMMIT" or "ROLLBACK" with a time limit; nothing when no answer came.
// A COMMIT still running when the limit runs out is not left to finish unseen (it could still commit
// after the run reported a rollback): it is cancelled, and its own answer (committed after all, or
// failed and rolled back) is awaited a little longer.
Task<std::optional<Status>> end_transaction(PgClient& client, const char* sql) {
  const bool commit = std::string_view(sql) == "COMMIT";
  auto answered = std::make_shared<std::atomic<bool>>(false);
  if (commit) spawn_detached(cancel_when_late(answered, client.cancel_token()));
  asio::steady_timer timer(co_await asio::this_coro::executor, commit ? kEndTimeout + kLateCommitAnswer : kEndTimeout);
  auto r = co_await (client.execute(sql) || timer.async_wait(asio::use_awaitable));
  answered->store(true);
  if (r.index() == 0) co_return std::move(std::get<0>(r));
  co_return std::nullopt;
}

}  // namespace

Task<Result<ScriptRunSummary>> run_script(ScriptRunInput in) {
  FileHandle file(::open(in.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) co_return AppError::io_from_errno(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) co_return AppError::io_from_errno(errno);

  auto client = co_await client_for_tab(*in.session, in.tab_key, in.database);
  if (!client.ok()) co_return client.take_error();

  ScriptRun run;
  run.execution_id = in.execution_id;
  run.summary.total_bytes = static_cast<std::uint64_t>(st.st_size);
  run.stop_at_error = in.options.stop_on_error || in.options.single_transaction;
  run.client = std::move(client).value();
  run.on_progress = in.on_progress;
  run.started = std::chrono::steady_clock::now();
  run.last_progress = run.started;
  auto& pg = *run.client->client;

  if (in.options.single_transaction) {
    auto begun = co_await pg.execute("BEGIN");
    if (!begun.ok()) co_return begun.take_error();
  }

  Runner runner(run, in);
  auto read = co_await runner.read_loop(file.get(), run.summary.total_bytes);
  runner.drop_pending_copy();
  if (!read.ok()) {
    if (in.options.single_transaction) (void)co_await end_transaction(pg, "ROLLBACK");
    co_return read.take_error();
  }

  auto& s = run.summary;
  if (in.options.single_transaction) {
    const bool commit = s.error_count == 0 && !s.cancelled;
    auto ended = co_await end_transaction(pg, commit ? "COMMIT" : "ROLLBACK");
    if (!commit || !ended) {
      s.rolled_back = true;
    } else if (!ended->ok()) {
      (void)record_statement_error(run, s.statements, 0, details_of(ended->error()));
      s.rolled_back = true;
    }
  }
  s.elapsed_ms = elapsed_ms(std::chrono::steady_clock::now() - run.started);
  co_return std::move(run.summary);
}

}  // namespace pelmora
