#pragma once
// The state of one script run that the progress events and the error records work on.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "script_file/script_types.hpp"

namespace pelmora {

struct TabClient;

using ScriptProgressSink = std::function<void(const ScriptProgress&)>;

struct ScriptRun {
  std::string execution_id;
  ScriptRunSummary summary;  // the counters and kept records as they grow
  bool stop_at_error = true;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_progress;
  std::shared_ptr<TabClient> client;
  ScriptProgressSink on_progress;
};

// Passes a progress event for the statement now starting when 100 ms have passed since the last one
// (or since the start); otherwise does nothing.
void throttle_script_progress(ScriptRun& run, std::string_view preview);

// Counts the error, keeps its record while fewer than 500 are kept, and tells whether the run stops:
// in stop-at-error mode, or when the connection has ended.
bool record_statement_error(ScriptRun& run, std::uint64_t index, std::uint64_t line, const DbErrorDetails& details);

}  // namespace pelmora
