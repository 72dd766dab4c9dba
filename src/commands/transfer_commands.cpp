#include "commands/transfer_commands.hpp"

#include "logging/command_log.hpp"
#include "state/app_state.hpp"

namespace pelmora {

namespace {
// The page may be gone; the run goes on without its events.
void emit_quietly(AppHandle& app, const char* event, const json::Json& payload) {
  try {
    app.emit(event, payload);
  } catch (const std::exception&) {
  }
}
}  // namespace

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

Task<Result<CsvImportResult>> import_csv(AppState& state, ImportCsvCommandArgs args, AppHandle& app) {
  ImportCsvArgs job{std::move(args.session_id), std::move(args.database),    std::move(args.schema),
                    std::move(args.table),      std::move(args.path),        std::move(args.mapping),
                    std::move(args.options),    std::move(args.execution_id)};
  // The shell outlives every command task.
  co_return co_await run_csv_import(state, std::move(job), [&app](const CsvImportProgress& p) {
    emit_quietly(app, kCsvImportProgressEvent, json::Json(p));
  });
}

Task<Result<ExportResult>> export_query_command(AppState& state, ExportQueryCommandArgs args, AppHandle& app) {
  ExportQueryArgs job{std::move(args.session_id), std::move(args.database),    std::move(args.sql), args.format,
                      std::move(args.dest_path),  std::move(args.execution_id)};
  co_return co_await export_query(state, std::move(job), [&app](const ExportProgress& p) {
    emit_quietly(app, kExportProgressEvent, json::Json(p));
  });
}

Result<ExportResult> export_rows(ExportRowsArgs args) {
  return log_if_failed("export_rows", write_export_file(args.columns, args.rows, args.format, args.dest_path));
}

}  // namespace pelmora
