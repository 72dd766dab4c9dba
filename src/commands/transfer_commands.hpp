#pragma once
// The data transfer commands: preview_csv and import_csv (a CSV file loaded into a table through one
// COPY, with "csv-import-progress" events), export_query (one query's rows written to a file while
// they arrive, with "export-progress" events) and export_rows (rows the page holds).
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "csv_import/csv_import.hpp"
#include "csv_import/csv_options.hpp"
#include "csv_import/csv_preview.hpp"
#include "error/result.hpp"
#include "export/export_query.hpp"
#include "export/export_writer.hpp"
#include "json/read.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

struct AppState;

struct PreviewCsvArgs {
  std::string path;
  CsvOptions options;
  static constexpr auto fields() {
    return std::tuple{field("path", &PreviewCsvArgs::path), field("options", &PreviewCsvArgs::options)};
  }
};
// Runs on the blocking pool.
Result<CsvPreview> preview_csv(PreviewCsvArgs args);

Task<Result<CsvImportResult>> import_csv(AppState& state, ImportCsvArgs args, AppHandle& app);
Task<Result<ExportResult>> export_query_command(AppState& state, ExportQueryArgs args, AppHandle& app);

// The work of the two commands with progress going to `on_progress`: the session look-up, a client of
// the run's own, the running-operation entry and the log lines around the subsystem's work.
Task<Result<CsvImportResult>> run_csv_import(AppState& state, ImportCsvArgs args, CsvImportProgressSink on_progress);
Task<Result<ExportResult>> export_query(AppState& state, ExportQueryArgs args, ExportProgressSink on_progress);

struct ExportRowsArgs {
  std::vector<ResultColumn> columns;
  std::vector<Row> rows;
  ExportFormat format = ExportFormat::Csv;
  std::string dest_path;
  static constexpr auto fields() {
    return std::tuple{field("columns", &ExportRowsArgs::columns), field("rows", &ExportRowsArgs::rows),
                      field("format", &ExportRowsArgs::format), field("destPath", &ExportRowsArgs::dest_path)};
  }
};
// Runs on the blocking pool.
Result<ExportResult> export_rows(ExportRowsArgs args);

// The mapping argument: one entry per file column, a table column's name or null.
std::vector<std::optional<std::string>> read_json(const json::Json& v, Tag<std::vector<std::optional<std::string>>>);

}  // namespace pelmora
