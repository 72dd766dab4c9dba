#pragma once
// The client-tool commands: pg_tools_info (which pg_dump, pg_restore and psql exist), backup_format
// (what a chosen file or folder holds), dump_database and restore_database (cancellable through
// cancel_query, with progress as "dump-progress" and "restore-progress" events).
#include <string>

#include "commands/common_args.hpp"
#include "dump/backup_types.hpp"
#include "dump/dump.hpp"
#include "dump/restore.hpp"
#include "dump/tool_discovery.hpp"
#include "error/result.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

struct AppState;

Task<Result<PgToolsInfo>> pg_tools_info_command();
// Runs on the blocking pool: it reads the first bytes of the file.
Result<std::string> backup_format(PathArgs args);
Task<Result<DumpResult>> dump_database(AppState& state, DumpArgs args, AppHandle& app);
Task<Result<RestoreResult>> restore_database(AppState& state, RestoreArgs args, AppHandle& app);

}  // namespace pelmora
