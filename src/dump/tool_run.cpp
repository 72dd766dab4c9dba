/*
 * Turns a session's settings into libpq environment variables, runs a client tool with them and
 * boils its output down to an outcome. Two detached readers, one for each pipe, push lines into a
 * shared channel; the loop in run_client_tool is its only consumer and hands each line to the
 * tally, which counts, sorts and throttles. Each reader closes its part with an end-of-file mark,
 * so the loop ends after two marks, and only then is the held line flushed and the exit awaited. A
 * cancel races every receive in that loop.
 */
#include "dump/tool_run.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "pg/connect/session_config.hpp"
#include "pg/mod/quoting.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/first_of.hpp"
#include "util/files.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

namespace {

constexpr auto kThrottle = std::chrono::milliseconds(80);
// Caps warnings and errors separately and keeps the earliest ones, while the tail keeps the latest
// kTailLines.
constexpr std::size_t kKeptLines = 100;
constexpr std::size_t kTailLines = 12;
constexpr std::size_t kShortLineChars = 400;
constexpr std::size_t kReadBuffer = 8192;
// A line longer than this keeps only its beginning: everything looked at is near its start.
constexpr std::size_t kLongestLine = std::size_t{64} * 1024;

using LineChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

std::string joined(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ",")); }

// The phrases are the tools' untranslated messages, so the count depends on the message language
// set in tool_environment. For psql the command tag counts, such as "CREATE TABLE".
bool counts_as_object(ToolKind kind, std::string_view line) {
  switch (kind) {
    case ToolKind::PgDump: return line.find("dumping contents of table") != std::string_view::npos;
    case ToolKind::PgRestore:
      return line.find(": creating ") != std::string_view::npos ||
             line.find("processing data for") != std::string_view::npos;
    case ToolKind::Psql: return line.starts_with("CREATE ");
  }
  return false;
}

// pg_restore's own closing line when it went on past failed statements, and nothing else: a server
// message or an object name that merely holds the words must not turn a failed restore into a success.
bool is_errors_ignored_summary(ToolKind kind, std::string_view line) {
  constexpr std::string_view kSummary = "pg_restore: warning: errors ignored on restore: ";
  if (kind != ToolKind::PgRestore || !line.starts_with(kSummary)) return false;
  const auto count = line.substr(kSummary.size());
  // The empty check is needed because all_of is true for an empty range. A rest of "3" passes; "3
  // tables" does not.
  return !count.empty() && std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters stay
// intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "/usr/bin/pg_dump" gives "pg_dump". A path that ends in a slash has no file name and is shown
// whole.
std::string display_name(const std::string& path) {
  const std::filesystem::path p(path);
  if (!p.has_filename()) return lossy_utf8(path);
  return lossy_utf8(p.stem().string());
}

// Sends each non-blank line of the pipe into the channel, then an end-of-file mark.
Task<void> read_tool_lines(asio::posix::stream_descriptor pipe, std::shared_ptr<LineChannel> lines) {
  std::vector<char> buffer(kReadBuffer);
  std::string partial;
  bool overlong = false;
  // False means the channel no longer takes lines and reading should stop; a blank line is dropped
  // but still returns true. The view points into partial, which is why callers await the send
  // before they clear it.
  auto deliver = [&](std::string_view raw) -> Task<bool> {
    auto text = utf8_lossy(raw);
    text.resize(text.size() - trailing_whitespace_bytes(text));
    if (text.empty()) co_return true;
    auto [ec] =
        co_await lines->async_send(boost::system::error_code{}, std::move(text), asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  };
  bool open = true;
  while (open) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    // The end of the pipe also arrives as an error code, so it and a real read failure end the
    // loop alike.
    if (ec) break;
    std::string_view chunk(buffer.data(), n);
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      const auto piece = chunk.substr(0, nl);
      if (!overlong) {
        // Takes only what still fits: with 65,000 bytes held and a piece of 8,192, 536 are added
        // and the line is full at 65,536. The inner min keeps the unsigned subtraction from
        // wrapping. Once full, the rest is skipped up to the next newline.
        partial.append(piece.substr(0, std::min(piece.size(), kLongestLine - std::min(kLongestLine, partial.size()))));
        overlong = partial.size() >= kLongestLine;
      }
      // Without a newline the line goes on in the next read, so partial and overlong must survive
      // this pass.
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      open = co_await deliver(partial);
      partial.clear();
      overlong = false;
      if (!open) break;
    }
  }
  // Output may end without a newline; that last line is still delivered.
  if (open && !partial.empty()) open = co_await deliver(partial);
  if (open) {
    // The mark is an error code with an empty text. It goes last, after every line of this pipe,
    // because the receiver stops counting on this reader once it sees it.
    co_await lines->async_send(asio::error::eof, std::string(), asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace

// Lists become comma-separated texts, the form libpq takes for several hosts. An empty list stays
// unset rather than becoming an empty text.
ToolConnection connection_host_port_lists(const SessionConfig& config) {
  const auto& d = config.driver;
  ToolConnection c;
  const auto ms = d.connect_timeout.count();
  // Rounds up to whole seconds, so a short limit does not become 0: 1500 ms gives 2499 / 1000 = 2,
  // and 1 ms gives 1.
  c.connect_timeout_secs = ms <= 0 ? 0 : static_cast<std::uint64_t>((ms + 999) / 1000);
  if (!d.hosts.empty()) c.hosts = joined(d.hosts);
  if (!d.host_addrs.empty()) c.host_addrs = joined(d.host_addrs);
  if (!d.ports.empty()) {
    std::vector<std::string> ports;
    for (auto p : d.ports) ports.push_back(std::to_string(p));
    c.ports = joined(ports);
  }
  c.user = d.user;
  c.password = d.password;
  c.root_cert = config.ca_file;
  c.client_cert = config.cert_file;
  c.client_key = config.key_file;
  c.app_name = d.application_name;
  c.ssl_mode = config.ssl_mode;
  if (config.tls && !config.tls->root_file.empty()) c.session_roots = config.tls->root_file;
  return c;
}

// Unset and empty values are left out, which leaves libpq to its defaults. The database and the
// SSL mode are added without that test.
EnvPairs libpq_env_for_connection(const ToolConnection& conn, const std::string& database, std::uint32_t major) {
  EnvPairs env;
  env.emplace_back("PGDATABASE", database);
  auto add = [&](const char* name, const std::optional<std::string>& value) {
    if (value && !value->empty()) env.emplace_back(name, *value);
  };
  add("PGHOST", conn.hosts);
  add("PGHOSTADDR", conn.host_addrs);
  add("PGPORT", conn.ports);
  add("PGUSER", conn.user);
  add("PGPASSWORD", conn.password);
  add("PGSSLROOTCERT", conn.root_cert);
  add("PGSSLCERT", conn.client_cert);
  add("PGSSLKEY", conn.client_key);
  add("PGAPPNAME", conn.app_name);
  env.emplace_back("PGSSLMODE", ssl_mode_text(conn.ssl_mode));
  const bool verify = conn.ssl_mode == SslMode::VerifyCa || conn.ssl_mode == SslMode::VerifyFull;
  // A root certificate of the connection's own was already added above, so this branch cannot
  // produce a second PGSSLROOTCERT.
  if (verify && !conn.root_cert) {
    // Tools before 16 cannot read the system store by name: they get the roots the session trusts.
    if (major > 15) {
      env.emplace_back("PGSSLROOTCERT", "system");
    } else if (conn.session_roots) {
      env.emplace_back("PGSSLROOTCERT", *conn.session_roots);
    }
  }
  // The lower bound of 1 matters because libpq reads 0 as waiting without limit.
  if (conn.connect_timeout_secs)
    env.emplace_back("PGCONNECT_TIMEOUT", std::to_string(std::max<std::uint64_t>(1, *conn.connect_timeout_secs)));
  return env;
}

std::vector<std::string> tool_environment(const std::vector<std::string>& inherited, const EnvPairs& pairs) {
  std::vector<std::string> out;
  for (const auto& entry : inherited) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    // The names dropped here cover those added below, so no name is left with both an inherited
    // and a new value. An entry without "=" is compared whole.
    if (name.starts_with("PG") || name == "LC_MESSAGES" || name == "LANGUAGE") continue;
    out.push_back(entry);
  }
  for (const auto& [name, value] : pairs) out.push_back(fmt::format("{}={}", name, value));
  // Colour codes would sit in front of the texts that on_line and its helpers compare from the
  // start of a line.
  out.emplace_back("PG_COLOR=never");
  out.emplace_back("LC_MESSAGES=C");
  out.emplace_back("LANGUAGE=C");
  return out;
}

// Backslashes must go first: done second, they would also double the ones put before quotes, and
// the quote would end the value early. The name a'b\c becomes dbname='a\'b\\c'.
std::string quote_conninfo_value(std::string_view database) {
  const auto doubled = escape_char(database, '\\', "\\\\");
  return fmt::format("dbname='{}'", escape_char(doubled, '\'', "\\'"));
}

// Steps by decoded character, not by byte, so the cut never splits a multi-byte one. A line of
// exactly 400 characters comes back unchanged; one of 401 loses its last and gains the dots.
std::string shorten_line(std::string_view line) {
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < line.size() && chars < kShortLineChars) {
    i += decode_utf8_at(line, i).length;
    ++chars;
  }
  if (i >= line.size()) return std::string(line);
  return std::string(line.substr(0, i)) + "...";
}

void to_json(json::Json& j, const ToolProgress& p) {
  j = json::Json::object();
  j["executionId"] = p.execution_id;
  j["line"] = p.line;
  j["objects"] = p.objects;
}

ToolProgressSink tool_progress_emitter(AppHandle& app, const char* event) {
  return [&app, event](const ToolProgress& p) {
    try {
      app.emit(event, json::Json(p));
    } catch (const std::exception&) {
      // the page may be gone; the run goes on
    }
  };
}

// The last emission is set one throttle period before the start, so the first line goes out at
// once.
ToolOutputTally::ToolOutputTally(ToolKind kind, std::string execution_id, ToolProgressSink sink,
                                 Clock::time_point start)
    : kind_(kind), execution_id_(std::move(execution_id)), sink_(std::move(sink)), last_emit_(start - kThrottle) {}

void ToolOutputTally::on_line(std::string_view line, Clock::time_point now) {
  // Counting and the summary test use the full line, since a shortened one may have lost the text
  // they look for.
  if (counts_as_object(kind_, line)) ++objects_;
  auto shown = shorten_line(line);
  const auto lower = ascii_lower(shown);
  // The summary itself contains "warning:", so testing it first keeps it out of the collected
  // warnings.
  if (is_errors_ignored_summary(kind_, line)) {
    outcome_.errors_ignored = true;
  } else if (lower.find("warning:") != std::string::npos && outcome_.warnings.size() < kKeptLines) {
    outcome_.warnings.push_back(shown);
  }
  // Lower-casing lets "psql:a.sql:3: ERROR:" match as well as "pg_dump: error:". The second test
  // catches a bare server message, which has no colon in front.
  if ((lower.find(": error:") != std::string::npos || shown.starts_with("ERROR:")) &&
      outcome_.errors.size() < kKeptLines) {
    outcome_.errors.push_back(shown);
  }
  if (outcome_.tail.size() == kTailLines) outcome_.tail.pop_front();
  outcome_.tail.push_back(shown);
  // Only the newest line is held. With lines at 0, 30, 60 and 90 ms, the first is sent, the second
  // is held, the third replaces it and the fourth is sent. Skipped lines still count in objects
  // and the tail.
  if (now - last_emit_ < kThrottle) {
    held_ = std::move(shown);
    return;
  }
  // A held line is older than the one sent now; if kept, flush would show it out of order.
  held_.reset();
  last_emit_ = now;
  if (sink_) sink_(ToolProgress{execution_id_, std::move(shown), objects_});
}

// Emptying held_ before the call makes a second flush do nothing.
void ToolOutputTally::flush() {
  if (!held_) return;
  auto line = std::move(*held_);
  held_.reset();
  if (sink_) sink_(ToolProgress{execution_id_, std::move(line), objects_});
}

Task<Result<ToolRunOutcome>> run_client_tool(ToolRunRequest request, CancelHandles cancel, ToolProgressSink sink) {
  const auto name = display_name(request.path);
  auto spawned =
      ToolProcess::spawn(request.path, request.args, tool_environment(current_environment(), request.env), true);
  if (!spawned.ok()) co_return AppError::tool(fmt::format("Couldn't start {}: {}", name, spawned.error().text()));
  auto child = std::move(spawned).value();

  // Shared ownership lets the readers outlive this call after a cancel. When 256 lines wait, the
  // readers pause, which in turn slows the tool down.
  auto lines = std::make_shared<LineChannel>(Runtime::get().executor(), 256);
  // Both pipes are drained at the same time; otherwise the tool could block on a full one while
  // the other is awaited.
  spawn_detached(read_tool_lines(child->take_stdout(), lines));
  // Dereferencing is valid because spawn was asked to capture standard error.
  spawn_detached(read_tool_lines(*child->take_stderr(), lines));

  ToolOutputTally tally(request.kind, request.execution_id, std::move(sink), ToolOutputTally::Clock::now());
  int open_readers = 2;
  while (open_readers > 0) {
    auto next = co_await first_of(lines->async_receive(asio::as_tuple(asio::use_awaitable)), wait_cancelled(cancel));
    if (next.index() == 1) {
      // Cancelled: the whole group goes (pg_dump and pg_restore fork workers for --jobs).
      lines->close();
      // Waits only after a kill that was sent, since the tool might otherwise run on for long; in
      // that case dropping the handle does the cleanup.
      if (child->kill_group()) (void)co_await child->wait();
      co_return AppError::cancelled();
    }
    auto& [ec, line] = std::get<0>(next);
    if (ec) {
      --open_readers;
      continue;
    }
    tally.on_line(line, ToolOutputTally::Clock::now());
  }
  tally.flush();
  auto exit = co_await child->wait();
  if (!exit.ok()) co_return AppError::tool(fmt::format("Couldn't wait for {}: {}", name, exit.error().text()));
  // A non-zero exit code is not an error here: it is returned inside the outcome for the caller to
  // judge.
  auto outcome = std::move(tally.outcome());
  outcome.exit = exit.value();
  co_return outcome;
}

// The tool's own words come first. Only a silent run falls back to a sentence, such as "pg_dump
// failed with exit code 1."
AppError child_exit_message(const ToolRunOutcome& outcome, std::string_view tool_name) {
  if (!outcome.tail.empty()) return AppError::tool(fmt::format("{}", fmt::join(outcome.tail, "\n")));
  if (outcome.exit.exited)
    return AppError::tool(fmt::format("{} failed with exit code {}.", tool_name, outcome.exit.code));
  return AppError::tool(fmt::format("{} was stopped before it finished.", tool_name));
}

}  // namespace pelmora
