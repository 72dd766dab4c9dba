#pragma once
// Loading a CSV file into a table with one COPY FROM STDIN on a connection of the run's own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "csv_import/csv_options.hpp"
#include "error/result.hpp"
#include "json/read.hpp"
#include "runtime/runtime.hpp"
#include "state/running_operations.hpp"

namespace pelmora {

struct TabClient;

inline constexpr const char* kCsvImportProgressEvent = "csv-import-progress";

struct ImportCsvArgs {
  std::string session_id;
  std::string database;
  std::string schema;
  std::string table;
  std::string path;
  std::vector<std::optional<std::string>> mapping;  // per file column: the table column, or none to skip
  CsvOptions options;
  std::string execution_id;
  static constexpr auto fields() {
    using A = ImportCsvArgs;
    return std::tuple{field("sessionId", &A::session_id),
                      field("database", &A::database),
                      field("schema", &A::schema),
                      field("table", &A::table),
                      field("path", &A::path),
                      field("mapping", &A::mapping),
                      field("options", &A::options),
                      field("executionId", &A::execution_id)};
  }
};

struct CsvImportResult {
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  std::uint64_t elapsed_ms = 0;
};

struct CsvImportProgress {
  std::string execution_id;
  std::uint64_t bytes_read = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t rows = 0;
};

void to_json(json::Json& j, const CsvImportResult& r);
void to_json(json::Json& j, const CsvImportProgress& p);

using CsvImportProgressSink = std::function<void(const CsvImportProgress&)>;

// The COPY statement of an import: pass-through when every file column is mapped, the fixed
// re-encoded form otherwise. Fails without a mapped column or with characters that don't validate.
Result<std::string> copy_statement(const ImportCsvArgs& args);

// Loads the file through one COPY on `tab`'s client; a raised cancel flag leaves the COPY unfinished, so
// the server keeps none of the rows.
Task<Result<CsvImportResult>> load_csv_file(std::shared_ptr<TabClient> tab, CancelHandles handles,
                                            const ImportCsvArgs& args, const CsvImportProgressSink& on_progress);

}  // namespace pelmora
