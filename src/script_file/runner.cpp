#include "script_file/runner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <libpq-fe.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "logging/command_log.hpp"
#include "logging/log.hpp"
#include "pg/connect/copy_in.hpp"
#include "pg/connect/session.hpp"
#include "pg/mod/errors.hpp"
#include "pg/run/classify.hpp"
#include "pg/run/split_statements.hpp"
#include "runtime/first_of.hpp"
#include "script_file/psql_text.hpp"
#include "script_file/statement_preview.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

namespace {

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

struct PendingCopy {
  std::unique_ptr<CopySink> sink;
  std::uint64_t index = 0;
  std::uint64_t line = 0;
};

// The data lines of a COPY the server refused, skipped up to its end-of-data line.
struct SkippedCopyData {
  std::uint64_t index = 0;
  std::uint64_t line = 0;        // the COPY statement's line
  std::uint64_t first_line = 0;  // the first line after the statement
  std::uint64_t line_feeds = 0;
  bool any = false;
  bool ends_with_line_feed = false;
};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::size_t replacements_in(std::string_view text) {
  std::size_t n = 0;
  for (auto k = text.find(kReplacement); k != std::string_view::npos; k = text.find(kReplacement, k + 3)) ++n;
  return n;
}

std::size_t line_feeds(std::string_view bytes) {
  return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// The ';' that ended a statement, as an index in the chunk that held it; `adjacent` when it directly
// follows the statement's last byte.
struct Terminator {
  std::size_t at = 0;
  bool adjacent = false;
};

enum class Next { Go, Stop };

class Runner {
 public:
  Runner(ScriptRun& run, const ScriptRunInput& in, bool standard_strings)
      : run_(run), in_(in), standard_strings_(standard_strings) {}

  // The read loop; fails only when a read fails.
  Task<Status> read_loop(int fd, std::uint64_t total_bytes) {
    auto& s = run_.summary;
    std::vector<char> buffer(kReadSize, 0);
    splitter_.emplace(SplitOptions{true, true, standard_strings_});
    std::uint64_t fed = 0;
    std::uint64_t lines_before = 0;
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
      chunk_ = std::string_view(buffer.data(), static_cast<std::size_t>(n));
      chunk_base_ = fed;
      chunk_line_ = lines_before + 1;
      at_end_ = ended;
      events_.clear();
      feed(chunk_, ended);
      s.bytes_read = std::max(s.bytes_read, fed);
      fed += static_cast<std::uint64_t>(n);
      lines_before += line_feeds(chunk_);

      bool stop = false;
      for (next_ = 0; next_ < events_.size() && !stop;) {
        auto event = std::move(events_[next_++]);
        stop = co_await handle(event) == Next::Stop;
      }
      if (!stop && ended) stop = co_await run_query(total_bytes) == Next::Stop;  // a `\;` at the very end
      events_.clear();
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

  // Feeds bytes of the current chunk, or ends the input.
  void feed(std::string_view bytes, bool finish) {
    if (finish) splitter_->finish(events_);
    else splitter_->feed(bytes, events_);
    fed_ = bytes;
  }

  // The line of a byte of the current chunk.
  std::uint64_t line_of(std::size_t at) const { return chunk_line_ + line_feeds(chunk_.substr(0, at)); }

  // Where the ';' that ended the statement lies in the current chunk; nothing for a statement that the
  // end of the file ended. Its text is the input as read unless invalid UTF-8 was replaced in it, which
  // makes the text longer than the bytes it came from.
  std::optional<Terminator> terminator(const SqlStatement& st) const {
    if (at_end_) return std::nullopt;
    std::uint64_t raw_end = st.end;
    if (const auto replaced = replacements_in(st.text); replaced > 0) {
      if (st.start >= chunk_base_) {
        std::size_t i = st.start - chunk_base_;
        std::size_t produced = 0;
        while (produced < st.text.size() && i < chunk_.size()) {
          const auto c = decode_utf8_at(chunk_, i);
          produced += c.code_point == 0xFFFD && c.length == 1 ? kReplacement.size() : c.length;
          i += c.length;
        }
        raw_end = chunk_base_ + i;
      } else {
        raw_end = std::max(st.start, st.end - 2 * replaced);  // taken as all replaced bytes
      }
    }
    const std::size_t from = raw_end > chunk_base_ ? raw_end - chunk_base_ : 0;
    if (from > chunk_.size()) return std::nullopt;
    const auto at = chunk_.find(';', from);
    if (at == std::string_view::npos) return std::nullopt;
    return Terminator{at, raw_end >= chunk_base_ && at == raw_end - chunk_base_};
  }

  // Splits the rest of the chunk after the statement again, under the current
  // standard_conforming_strings; the events not yet handled are dropped.
  void split_again_after(const SqlStatement& st) {
    splitter_->set_standard_conforming_strings(standard_strings_);
    const auto from = splitter_->rewind_after(st, fed_);
    if (from >= fed_.size()) return;
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(next_), events_.end());
    feed(fed_.substr(from), false);
  }

  // After a statement ran: the server's standard_conforming_strings decides how literals are read
  // from here on.
  Task<void> follow_string_setting() {
    auto value = co_await run_.client->client->parameter_status("standard_conforming_strings");
    if (!value) co_return;
    const bool on = *value == "on";
    if (on == standard_strings_) co_return;
    standard_strings_ = on;
    split_again_ = true;
  }

  Next cancelled() {
    run_.summary.cancelled = true;
    return Next::Stop;
  }

  // The work raced against the cancel flag; nothing when the flag was seen first.
  template <class T>
  Task<std::optional<Result<T>>> raced(Task<Result<T>> work) {
    auto outcome = co_await first_of(std::move(work), wait_cancelled(in_.cancel));
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
    co_return std::nullopt;
  }

  // A 57014 error may arrive just before cancel_query raises the flag; wait a moment for it.
  Task<bool> cancel_follows() {
    if (flag()) co_return true;
    asio::steady_timer timer(co_await asio::this_coro::executor, kCancelFlagGrace);
    auto r = co_await first_of(wait_cancelled(in_.cancel), timer.async_wait(asio::use_awaitable));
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
    if (auto* e = std::get_if<split_event::PsqlCommand>(&event)) co_return co_await psql_command(*e);
    if (auto* e = std::get_if<split_event::CopyFromStdin>(&event)) co_return co_await copy_start(e->statement);
    if (auto* e = std::get_if<split_event::CopyChunk>(&event)) co_return co_await copy_chunk(std::move(e->bytes));
    co_return co_await copy_end(std::get<split_event::CopyEnd>(event).terminated);
  }

  // Adds SQL to the statement being gathered, which starts at `line`.
  void gather(std::string_view sql, std::uint64_t line) {
    if (query_.empty()) {
      sql.remove_prefix(leading_whitespace_bytes(sql));
      if (sql.empty()) return;
      query_line_ = line;
    }
    query_ += sql;
  }

  // A statement as split, read as the interactive terminal reads it: backslashes outside quotes and
  // comments are `\;` and `\:` (a plain ';' or ':' in the query, which goes on) or meta-commands that
  // run to the end of their line. A meta-command that ends the statement runs what came before it;
  // any other is skipped and the statement goes on.
  Task<Next> statement(const SqlStatement& st) {
    const std::string_view text = st.text;
    const auto end = terminator(st);
    const std::size_t begun_at = text.size() - strip_leading_comments(text).size();
    const auto line_at = [&](std::size_t at) {
      return st.line + line_feeds(text.substr(begun_at, at > begun_at ? at - begun_at : 0));
    };
    std::size_t pos = 0;
    std::uint64_t line = st.line;
    for (;;) {
      const auto b = text.find('\\', pos) == std::string_view::npos ? std::string_view::npos
                                                                    : find_psql_backslash(text, pos, standard_strings_);
      if (b == std::string_view::npos) {
        gather(text.substr(pos), line);
        break;
      }
      gather(text.substr(pos, b - pos), line);
      if (b + 1 < text.size() && (text[b + 1] == ';' || text[b + 1] == ':')) {
        gather(text.substr(b + 1, 1), line);
        pos = b + 2;
        continue;
      }
      if (b + 1 == text.size() && end && end->adjacent) {
        // `\;` before the statement's own ';': the query goes on with the next statement.
        if (!query_.empty()) query_ += "; ";
        co_return Next::Go;
      }
      const auto line_end = std::min(text.find('\n', b), text.size());
      const auto word = psql_command_word(text.substr(b, line_end - b));
      pos = line_end < text.size() ? line_end + 1 : line_end;
      if (psql_command_effect(word) != PsqlCommandEffect::None) {
        if (co_await end_query(word, line_at(b), st.end) == Next::Stop) co_return Next::Stop;
        const auto rest = text.substr(pos);
        line = line_at(pos + rest.size() - strip_leading_comments(rest).size());
      } else {
        warn(line_at(b), word);
      }
    }
    if (co_await run_query(st.end) == Next::Stop) co_return Next::Stop;
    if (split_again_ && !at_end_) {
      split_again_ = false;
      split_again_after(st);
    }
    co_return Next::Go;
  }

  // A meta-command that ends the statement gathered so far: \g and \gx run it, \gset, \gexec,
  // \crosstabview and \watch run it once and skip the rest of what they do, \gdesc only describes it.
  // With nothing gathered the command is skipped.
  Task<Next> end_query(const std::string& word, std::uint64_t line, std::uint64_t end) {
    const auto effect = psql_command_effect(word);
    const bool has_sql = !trim_whitespace(query_).empty();
    if (effect != PsqlCommandEffect::Run || !has_sql) warn(line, word);
    if (effect == PsqlCommandEffect::Describe || !has_sql) {
      query_.clear();
      co_return Next::Go;
    }
    co_return co_await run_query(end);
  }

  // Runs the statement gathered, if any; `end` is where its text ends in the file.
  Task<Next> run_query(std::uint64_t end) {
    std::string text(trim_whitespace(query_));
    query_.clear();
    if (text.empty()) co_return Next::Go;
    auto& s = run_.summary;
    ++s.statements;
    s.bytes_read = std::max(s.bytes_read, std::min(end, s.total_bytes));
    throttle_script_progress(run_, statement_preview(text));
    const auto index = s.statements;
    if (flag()) co_return cancelled();  // nothing more reaches the server once the user has cancelled
    // Rows are read and dropped as they arrive.
    auto result = co_await raced(run_.client->client->simple_query_rows(std::move(text), [](PgResult) {}));
    drain_notices();
    if (!result) co_return cancelled();
    co_await follow_string_setting();
    if (auto d = failure_of(*result)) co_return co_await failed(*d, index, query_line_);
    co_return Next::Go;
  }

  void warn(std::uint64_t line, const std::string& word) {
    auto& s = run_.summary;
    ++s.warning_count;
    if (s.warnings.size() < kKeptRecords)
      s.warnings.push_back(ScriptWarning{line, fmt::format("Skipped the psql command {}: only SQL runs here.", word)});
  }

  // A backslash line where no statement has begun, or inside one that a `\;` continued.
  Task<Next> psql_command(const split_event::PsqlCommand& c) {
    const auto word = psql_command_word(c.text);
    if (!query_.empty() && psql_command_effect(word) != PsqlCommandEffect::None)
      co_return co_await end_query(word, c.line, run_.summary.bytes_read);
    warn(c.line, word);
    co_return Next::Go;
  }

  Task<Next> copy_start(const SqlStatement& st) {
    if (co_await run_query(st.start) == Next::Stop) co_return Next::Stop;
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
      // would in the interactive terminal. The COPY's data lines are skipped, and the skip is recorded
      // once its end is known, so that statements it took for data do not go missing unseen.
      if (co_await failed(*d, index, st.line) == Next::Stop) co_return Next::Stop;
      if (const auto end = terminator(st)) skipped_ = SkippedCopyData{index, st.line, line_of(end->at) + 1};
      co_return Next::Go;
    }
    pending_.reset();
    pending_ = PendingCopy{std::move(sink->value()), index, st.line};
    co_return Next::Go;
  }

  Task<Next> copy_chunk(std::string bytes) {
    if (!pending_) {
      if (skipped_ && !bytes.empty()) {
        skipped_->line_feeds += line_feeds(bytes);
        skipped_->any = true;
        skipped_->ends_with_line_feed = bytes.back() == '\n';
      }
      co_return Next::Go;
    }
    if (flag()) co_return cancelled();
    auto written = co_await raced(pending_->sink->write(std::move(bytes)));
    if (!written) co_return cancelled();
    if (auto d = failure_of(*written)) {
      auto copy = std::exchange(pending_, std::nullopt);
      co_return co_await failed(*d, copy->index, copy->line);
    }
    co_return Next::Go;
  }

  // The skipped lines run to the end-of-data line, or to the end of the file.
  Next end_skip(bool terminated) {
    auto skip = std::exchange(skipped_, std::nullopt);
    const auto lines = skip->line_feeds + (terminated || (skip->any && !skip->ends_with_line_feed) ? 1 : 0);
    if (lines == 0) return Next::Go;
    const auto message = fmt::format("lines {}\u2013{} were skipped as the refused COPY's data", skip->first_line,
                                     skip->first_line + lines - 1);
    return record_statement_error(run_, skip->index, skip->line, DbErrorDetails{message}) ? Next::Stop : Next::Go;
  }

  Task<Next> copy_end(bool terminated) {
    if (skipped_) co_return end_skip(terminated);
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
  bool standard_strings_;
  bool split_again_ = false;  // standard_conforming_strings changed: split again after the statement
  std::optional<SqlSplitter> splitter_;
  std::string_view fed_;  // what the last feed read
  std::vector<SplitEvent> events_;
  std::size_t next_ = 0;  // the next event to handle
  std::string_view chunk_;
  std::uint64_t chunk_base_ = 0;
  std::uint64_t chunk_line_ = 1;
  bool at_end_ = false;
  std::string query_;  // the statement being gathered
  std::uint64_t query_line_ = 0;
  std::optional<PendingCopy> pending_;
  std::optional<SkippedCopyData> skipped_;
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
  auto r = co_await first_of(client.execute(sql), timer.async_wait(asio::use_awaitable));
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

  const auto standard = co_await pg.parameter_status("standard_conforming_strings");
  Runner runner(run, in, !standard || *standard == "on");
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
