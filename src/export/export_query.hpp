#pragma once
// Exports: the rows of one query, written while they arrive on a connection of the run's own, and
// rows the page already holds, written on the blocking pool.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "error/result.hpp"
#include "export/export_writer.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

struct AppState;

inline constexpr const char* kExportProgressEvent = "export-progress";
inline constexpr std::uint64_t kExportProgressEvery = 500;

struct ExportQueryArgs {
  std::string session_id;
  std::string database;
  std::string sql;
  ExportFormat format = ExportFormat::Csv;
  std::string dest_path;
  std::string execution_id;
};

struct ExportProgress {
  std::string execution_id;
  std::uint64_t rows_written = 0;
};
void to_json(json::Json& j, const ExportProgress& p);

using ExportProgressSink = std::function<void(const ExportProgress&)>;

Task<Result<ExportResult>> export_query(AppState& state, ExportQueryArgs args, ExportProgressSink on_progress);

}  // namespace pelmora
