/*
 * Describes a chosen SQL file and runs one on a connection of its own. A run finds the session,
 * takes a tab client under a key made for this run, registers it for cancelling, executes the
 * script, and then unregisters and releases it whatever the outcome. Progress goes through a sink,
 * which run_sql_file ties to app events.
 */
#include "commands/script_file_commands.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "commands/command_scope.hpp"
#include "logging/command_log.hpp"
#include "logging/log.hpp"
#include "pg/connect/session.hpp"
#include "saved_scripts/path_text.hpp"
#include "script_file/runner.hpp"
#include "state/app_state.hpp"
#include "util/files.hpp"

namespace pelmora {

void to_json(json::Json& j, const SqlFileInfo& info) {
  j = json::Json::object();
  j["name"] = info.name;
  j["sizeBytes"] = info.size_bytes;
}

Result<SqlFileInfo> sql_file_info(PathArgs args) {
  const auto& path = args.path;
  // Checked before stat, so a refused path gives the check's own error rather than an errno.
  if (auto chosen = check_chosen_path(path, PathUse::Inspect); !chosen.ok())
    return log_if_failed<SqlFileInfo>("sql_file_info", chosen.take_error());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return log_if_failed<SqlFileInfo>("sql_file_info", AppError::io_from_errno(errno));
  return SqlFileInfo{path_name_text(path), static_cast<std::uint64_t>(st.st_size)};
}

namespace {
constexpr const char* kLabel = "run_sql_file";
}

Task<Result<ScriptRunSummary>> run_sql_file(AppState& state, RunSqlFileArgs args, AppHandle& app) {
  // The shell outlives every command task.
  co_return co_await run_sql_file_with(state, std::move(args), [&app](const ScriptProgress& progress) {
    // Sending progress must not decide the outcome: an exception let out here would travel into
    // the script runner.
    try {
      app.emit(kScriptProgressEvent, json::Json(progress));
    } catch (const std::exception&) {
      // the page may be gone; the run goes on
    }
  });
}

Task<Result<ScriptRunSummary>> run_sql_file_with(AppState& state, RunSqlFileArgs args, ScriptProgressSink on_progress) {
  CommandScope scope(state, OpTarget{"sqlFile", "", std::nullopt}, kLabel);
  auto found = co_await scope.session(args.session_id);
  if (!found.ok()) co_return found.take_error();
  auto session = std::move(found).value();

  // Refused before a tab client is taken, so there is nothing to release yet.
  if (session->config->read_only && session->config->pooler_mode)
    co_return scope.refuse<ScriptRunSummary>(AppError::invalid_input(kPoolerReadOnlyRefusal));

  // The prefix keeps the run's connection apart from one keyed by a plain tab id: execution id "7"
  // gives "file:7".
  const auto tab_key = fmt::format("file:{}", args.execution_id);
  auto tab = co_await scope.tab_client(*session, tab_key, args.database);
  if (!tab.ok()) co_return tab.take_error();

  auto handles = scope.track(args.execution_id, *tab.value());
  scope.start_clock();
  // The path is checked only now, and its error is kept as the result instead of returned at once:
  // an early return here would skip the untrack and the release below.
  auto chosen = check_chosen_path(args.path, PathUse::Read);
  auto result = !chosen.ok()
                    ? Result<ScriptRunSummary>(chosen.take_error())
                    : co_await run_script(ScriptRunInput{args.execution_id, args.path, session, tab_key, args.database,
                                                         args.options, *handles, std::move(on_progress)});
  scope.untrack();
  // release_tab frees only a tab's own key and its "edit:" key, so the run has to release its
  // "file:" key itself.
  co_await release_tab_client(*session, tab_key);

  co_return scope.finish_transfer(std::move(result), [](const ScriptRunSummary& s, const std::string& target,
                                                        const std::string& label, std::uint64_t ms) {
    log::info(log::target::script_file, "{} [{}] ran {} statements ({} errors){} in {} ms", target, label, s.statements,
              s.error_count, s.cancelled ? ", cancelled" : "", ms);
  });
}

}  // namespace pelmora
