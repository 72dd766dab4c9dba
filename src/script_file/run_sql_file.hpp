#pragma once
// The run_sql_file command: a .sql file run on a connection of the run's own, cancellable through
// cancel_query, with progress as "script-progress" events.
#include <memory>
#include <string>

#include "error/result.hpp"
#include "runtime/runtime.hpp"
#include "script_file/script_run.hpp"

namespace pelmora {

struct AppState;
class AppHandle;

inline constexpr const char* kPoolerReadOnlyRefusal =
    "This connection is read-only behind a pooler, so scripts can't run on it.";

struct RunSqlFileArgs {
  std::string session_id;
  std::string database;
  std::string path;
  ScriptOptions options;
  std::string execution_id;
};

// `on_progress` receives every progress event of the run.
Task<Result<ScriptRunSummary>> run_sql_file(AppState& state, RunSqlFileArgs args, ScriptProgressSink on_progress);

// Sends a progress event to every web view; a failed emission is ignored.
void emit_script_progress(AppHandle& app, const ScriptProgress& progress);

}  // namespace pelmora
