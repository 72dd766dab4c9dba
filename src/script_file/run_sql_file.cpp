/*
 * Wraps a script run in its setup and clean-up: it finds the session, takes a connection under a
 * key of the run's own, registers the run for cancelling and hands the work to run_script.
 * Afterwards it unregisters the run, releases the connection and logs the outcome.
 */
#include "script_file/run_sql_file.hpp"

#include <fmt/format.h>

#include "logging/command_log.hpp"
#include "logging/log.hpp"
#include "pg/connect/session.hpp"
#include "script_file/runner.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"
#include "state/session_lookup.hpp"

namespace pelmora {

namespace {
constexpr const char* kLabel = "run_sql_file";
}

void emit_script_progress(AppHandle& app, const ScriptProgress& progress) {
  try {
    app.emit(kScriptProgressEvent, json::Json(progress));
  } catch (const std::exception&) {
    // the page may be gone; the run goes on
  }
}

Task<Result<ScriptRunSummary>> run_sql_file(AppState& state, RunSqlFileArgs args, ScriptProgressSink on_progress) {
  auto found = log_if_failed(kLabel, co_await get_session(state, args.session_id));
  if (!found.ok()) co_return found.take_error();
  auto session = std::move(found).value();

  // Refused before a connection is taken, so there is nothing to release on this way out.
  if (session->config->read_only && session->config->pooler_mode) {
    auto refusal = AppError::invalid_input(kPoolerReadOnlyRefusal);
    log::warn(log::target::logging, "{} failed: {}", kLabel, refusal.display());
    co_return refusal;
  }

  // run_script looks its connection up with this same key, and release_tab_client below needs it
  // too.
  const auto tab_key = fmt::format("file:{}", args.execution_id);
  auto tab = log_if_failed(kLabel, co_await client_for_tab(*session, tab_key, args.database));
  if (!tab.ok()) co_return tab.take_error();

  // The cancel token comes from the connection, so registering has to wait until there is one; the
  // handles carry the flag that the run watches.
  auto handles = register_running(state, args.execution_id, tab.value()->client->cancel_token());
  const auto start = std::chrono::steady_clock::now();
  auto result = co_await run_script(ScriptRunInput{args.execution_id, args.path, session, tab_key, args.database,
                                                   args.options, handles, std::move(on_progress)});
  // Both clean-up steps come before the result is looked at, so a failed run goes through them as
  // well.
  unregister_running(state, args.execution_id);
  co_await release_tab_client(*session, tab_key);

  const OpTarget target{"sqlFile", "", std::nullopt};
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (!result.ok()) {
    log_op_failure(target, session->label, elapsed, result.error());
    co_return result.take_error();
  }
  // Statements that failed do not make the result an error: they are counted in the summary, and a
  // cancelled run also ends here.
  const auto& s = result.value();
  log::info(log::target::script_file, "{} [{}] ran {} statements ({} errors){} in {} ms", target.display(),
            session->label, s.statements, s.error_count, s.cancelled ? ", cancelled" : "", elapsed_ms(elapsed));
  co_return result;
}

}  // namespace pelmora
