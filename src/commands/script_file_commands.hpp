#pragma once
// The .sql file commands: sql_file_info (the name and size of a chosen file, before it runs) and
// run_sql_file (the file run on a connection of the run's own, cancellable through cancel_query, with
// progress as "script-progress" events).
#include <cstdint>
#include <string>
#include <tuple>

#include "commands/common_args.hpp"
#include "error/result.hpp"
#include "json/read.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "script_file/script_run.hpp"
#include "script_file/script_types.hpp"

namespace pelmora {

struct AppState;

struct SqlFileInfo {
  std::string name;
  std::uint64_t size_bytes = 0;
};
void to_json(json::Json& j, const SqlFileInfo& info);
// Runs on the blocking pool.
Result<SqlFileInfo> sql_file_info(PathArgs args);

inline constexpr const char* kPoolerReadOnlyRefusal =
    "This connection is read-only behind a pooler, so scripts can't run on it.";

struct RunSqlFileArgs {
  std::string session_id;
  std::string database;
  std::string path;
  ScriptOptions options;
  std::string execution_id;
  static constexpr auto fields() {
    using A = RunSqlFileArgs;
    return std::tuple{field("sessionId", &A::session_id), field("database", &A::database), field("path", &A::path),
                      field("options", &A::options), field("executionId", &A::execution_id)};
  }
};

Task<Result<ScriptRunSummary>> run_sql_file(AppState& state, RunSqlFileArgs args, AppHandle& app);
// The same with the progress events given to `on_progress`.
Task<Result<ScriptRunSummary>> run_sql_file_with(AppState& state, RunSqlFileArgs args, ScriptProgressSink on_progress);

}  // namespace pelmora
