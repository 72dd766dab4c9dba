#pragma once
// Exports: the rows of one query, written while they arrive on a connection of the run's own, and
// rows the page already holds, written on the blocking pool.
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "error/result.hpp"
#include "export/export_writer.hpp"
#include "json/read.hpp"
#include "runtime/runtime.hpp"
#include "state/running_operations.hpp"

namespace pelmora {

struct Session;
struct TabClient;

inline constexpr const char* kExportProgressEvent = "export-progress";
inline constexpr std::uint64_t kExportProgressEvery = 500;

struct ExportQueryArgs {
  std::string session_id;
  std::string database;
  std::string sql;
  ExportFormat format = ExportFormat::Csv;
  std::string dest_path;
  std::string execution_id;
  static constexpr auto fields() {
    using A = ExportQueryArgs;
    return std::tuple{
        field("sessionId", &A::session_id), field("database", &A::database),  field("sql", &A::sql),
        field("format", &A::format),        field("destPath", &A::dest_path), field("executionId", &A::execution_id)};
  }
};

struct ExportProgress {
  std::string execution_id;
  std::uint64_t rows_written = 0;
};
void to_json(json::Json& j, const ExportProgress& p);

using ExportProgressSink = std::function<void(const ExportProgress&)>;

// Writes the rows of the one query in `args.sql` while they arrive on `tab`'s client; a cancelled
// export leaves no file behind.
Task<Result<ExportResult>> run_export(Session& session, TabClient& tab, CancelHandles handles,
                                      const ExportQueryArgs& args, const ExportProgressSink& on_progress);

}  // namespace pelmora
