#pragma once
// One run of a PostgreSQL client tool: the connection handed over in its environment, its output read
// line by line into progress, warnings, errors and a tail, a cancel that kills it, and the failure text.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dump/tool_process.hpp"
#include "error/result.hpp"
#include "json/read.hpp"
#include "models/profile.hpp"
#include "runtime/runtime.hpp"
#include "state/running_operations.hpp"

namespace pelmora {

struct SessionConfig;

enum class ToolKind { PgDump, PgRestore, Psql };

// A session's connection values in the form the tools' environment needs.
struct ToolConnection {
  std::optional<std::uint64_t> connect_timeout_secs;
  std::optional<std::string> hosts;
  std::optional<std::string> host_addrs;
  std::optional<std::string> ports;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> root_cert;
  std::optional<std::string> client_cert;
  std::optional<std::string> client_key;
  std::optional<std::string> app_name;
  SslMode ssl_mode = SslMode::Prefer;
  // The roots the session itself trusts for verification (the profile's CA file, or the system's roots
  // written to a file of ours): what a tool that cannot read the system store by itself is given.
  std::optional<std::string> session_roots;
};

ToolConnection connection_host_port_lists(const SessionConfig& config);

using EnvPairs = std::vector<std::pair<std::string, std::string>>;
EnvPairs libpq_env_for_connection(const ToolConnection& conn, const std::string& database, std::uint32_t major);
// The tool's whole environment: the inherited one without any PG* variable (they could steer the tool
// to another server, service, password file or weaker TLS), then the connection's pairs, then plain,
// untranslated messages.
std::vector<std::string> tool_environment(const std::vector<std::string>& inherited, const EnvPairs& pairs);

// "dbname='…'" with backslashes doubled, then single quotes escaped with a backslash.
std::string quote_conninfo_value(std::string_view database);
// At most 400 characters, else the first 400 and "...".
std::string shorten_line(std::string_view line);

struct ToolProgress {
  std::string execution_id;
  std::string line;
  std::uint64_t objects = 0;
};
void to_json(json::Json& j, const ToolProgress& p);
using ToolProgressSink = std::function<void(const ToolProgress&)>;

inline constexpr const char* kDumpProgressEvent = "dump-progress";
inline constexpr const char* kRestoreProgressEvent = "restore-progress";

class AppHandle;
// Sends each progress payload to every web view under `event`; a failed emission is ignored. The app
// handle outlives every run.
ToolProgressSink tool_progress_emitter(AppHandle& app, const char* event);

struct ToolRunOutcome {
  ChildExit exit;
  bool errors_ignored = false;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  std::deque<std::string> tail;
};

// The bookkeeping of one run's output lines: counting, collecting and the 80 ms progress throttle.
class ToolOutputTally {
 public:
  using Clock = std::chrono::steady_clock;
  ToolOutputTally(ToolKind kind, std::string execution_id, ToolProgressSink sink, Clock::time_point start);
  void on_line(std::string_view line, Clock::time_point now);
  // The end of the output: the held line, if any, goes out with the final count.
  void flush();
  std::uint64_t objects() const { return objects_; }
  ToolRunOutcome& outcome() { return outcome_; }

 private:
  ToolKind kind_;
  std::string execution_id_;
  ToolProgressSink sink_;
  Clock::time_point last_emit_;
  std::optional<std::string> held_;
  std::uint64_t objects_ = 0;
  ToolRunOutcome outcome_;
};

struct ToolRunRequest {
  std::string execution_id;
  ToolKind kind = ToolKind::PgDump;
  std::string path;
  std::vector<std::string> args;
  EnvPairs env;
};

// Starts the tool, reads its output until both pipes close and awaits its exit; a cancel kills the
// tool's whole process group and fails with `Cancelled`.
Task<Result<ToolRunOutcome>> run_client_tool(ToolRunRequest request, CancelHandles cancel, ToolProgressSink sink);

// The failure text of a run: its last lines, or the exit code, or that it was stopped.
AppError child_exit_message(const ToolRunOutcome& outcome, std::string_view tool_name);

}  // namespace pelmora
