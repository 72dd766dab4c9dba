/*
 * Moves table data in and out of files and reports progress on the way. Import and export share
 * one frame: find the session, take a client under a key made from the execution id, track it,
 * start the clock, do the work, then untrack, release and log. The public commands wrap these runs
 * with a sink that turns progress into app events. Previewing a file and exporting rows already
 * held need no session and only log a failure.
 */
#include "commands/transfer_commands.hpp"

#include <fmt/format.h>

#include "commands/command_scope.hpp"
#include "logging/command_log.hpp"
#include "logging/log.hpp"
#include "pg/connect/session.hpp"
#include "state/app_state.hpp"
#include "state/session_lookup.hpp"

namespace pelmora {

namespace {
// The page may be gone; the run goes on without its events.
void emit_quietly(AppHandle& app, const char* event, const json::Json& payload) {
  // This is called from inside a running transfer, so a std::exception that escaped would travel
  // up through the progress sink into that work.
  try {
    app.emit(event, payload);
  } catch (const std::exception&) {
  }
}
}  // namespace

// Positions are kept, because entry i belongs to file column i: ["id", null, "name"] gives "id",
// no value, "name". Dropping the null would shift "name" onto the second column.
std::vector<std::optional<std::string>> read_json(const json::Json& v, Tag<std::vector<std::optional<std::string>>>) {
  if (!v.is_array()) json::invalid_type(v, "a sequence");
  std::vector<std::optional<std::string>> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(e.is_null() ? std::nullopt : std::optional<std::string>(json::read_string(e)));
  return out;
}

Result<CsvPreview> preview_csv(PreviewCsvArgs args) {
  return log_if_failed("preview_csv", csv_preview_reader(std::move(args.path), std::move(args.options)));
}

Task<Result<CsvImportResult>> run_csv_import(AppState& state, ImportCsvArgs args, CsvImportProgressSink on_progress) {
  CommandScope scope(state, OpTarget{"csvImport", args.database, fmt::format("{}.{}", args.schema, args.table)},
                     "import_csv");
  auto session = co_await scope.session(args.session_id);
  if (!session.ok()) co_return session.take_error();
  // The refusal comes before a client is taken, so there is nothing to release on this path.
  if (session.value()->config->read_only) {
    co_return scope.refuse<CsvImportResult>(
        AppError::invalid_input("This connection is read-only. Edit the connection to allow changes."));
  }
  // Execution "42" gets the key "import:42", so runs with different ids do not share a client. The
  // release below must use the same key.
  const auto key = fmt::format("import:{}", args.execution_id);
  auto tab = co_await scope.tab_client(*session.value(), key, args.database);
  if (!tab.ok()) co_return tab.take_error();
  // Copied by value into this frame, so the handles do not depend on the tracked entry once
  // untrack has run.
  const auto handles = *scope.track(args.execution_id, *tab.value());
  // Started only now, so the time spent finding the session and getting a client is not counted as
  // loading.
  scope.start_clock();
  // The result is kept rather than returned at once, so a failed load also goes through untrack
  // and release.
  auto result = co_await load_csv_file(tab.value(), handles, args, on_progress);
  // The entry goes first: it refers to the client, which must not be given back while it can still
  // be reached by execution id.
  scope.untrack();
  co_await release_tab_client(*session.value(), key);
  co_return scope.finish_transfer(std::move(result), [](const CsvImportResult& done, const std::string& target,
                                                        const std::string& label, std::uint64_t ms) {
    log::info(log::target::csv_import, "{} [{}] loaded {} rows in {} ms", target, label, done.rows, ms);
  });
}

Task<Result<ExportResult>> export_query(AppState& state, ExportQueryArgs args, ExportProgressSink on_progress) {
  // A query has no single table to name, so the target carries the database alone.
  CommandScope scope(state, OpTarget{"export", args.database, std::nullopt}, "export_query");
  auto session = co_await scope.session(args.session_id);
  if (!session.ok()) co_return session.take_error();
  const auto key = fmt::format("export:{}", args.execution_id);
  auto tab = co_await scope.tab_client(*session.value(), key, args.database);
  if (!tab.ok()) co_return tab.take_error();
  // From here the order is the import's: the handles are copied, the clock starts after the client
  // is ready, and untrack comes before release.
  const auto handles = *scope.track(args.execution_id, *tab.value());
  scope.start_clock();
  // Unlike the import's loader, the export takes the session as well as the client.
  auto result = co_await run_export(*session.value(), *tab.value(), handles, args, on_progress);
  scope.untrack();
  co_await release_tab_client(*session.value(), key);
  co_return scope.finish_transfer(std::move(result), [](const ExportResult& done, const std::string& target,
                                                        const std::string& label, std::uint64_t ms) {
    log::info(log::target::commands, "{} [{}] wrote {} rows in {} ms", target, label, done.rows_written, ms);
  });
}

Task<Result<CsvImportResult>> import_csv(AppState& state, ImportCsvArgs args, AppHandle& app) {
  // The shell outlives every command task.
  co_return co_await run_csv_import(state, std::move(args), [&app](const CsvImportProgress& p) {
    emit_quietly(app, kCsvImportProgressEvent, json::Json(p));
  });
}

// A thin adapter, as import_csv is: it only supplies the sink. A caller that wants progress
// elsewhere calls export_query with a sink of its own.
Task<Result<ExportResult>> export_query_command(AppState& state, ExportQueryArgs args, AppHandle& app) {
  co_return co_await export_query(state, std::move(args), [&app](const ExportProgress& p) {
    emit_quietly(app, kExportProgressEvent, json::Json(p));
  });
}

// The rows arrive with the arguments, so there is no client to track or release.
Result<ExportResult> export_rows(ExportRowsArgs args) {
  return log_if_failed("export_rows", write_export_file(args.columns, args.rows, args.format, args.dest_path));
}

}  // namespace pelmora
