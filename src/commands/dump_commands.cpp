/*
 * Hands the client-tool commands to the code that does the work and passes its answers back
 * unchanged; a dump and a restore differ in the event name under which their progress reaches the
 * app.
 */
#include "commands/dump_commands.hpp"

namespace pelmora {

Task<Result<PgToolsInfo>> pg_tools_info_command() { co_return co_await pg_tools_info(); }

Result<std::string> backup_format(PathArgs args) {
  // A detection error goes back as it came; only a recognised format is turned into text.
  auto format = detect_backup_format(args.path);
  if (!format.ok()) return format.take_error();
  return std::string(backup_format_text(format.value()));
}

Task<Result<DumpResult>> dump_database(AppState& state, DumpArgs args, AppHandle& app) {
  co_return co_await run_pg_dump(state, std::move(args), tool_progress_emitter(app, kDumpProgressEvent));
}

Task<Result<RestoreResult>> restore_database(AppState& state, RestoreArgs args, AppHandle& app) {
  co_return co_await run_restore(state, std::move(args), tool_progress_emitter(app, kRestoreProgressEvent));
}

}  // namespace pelmora
