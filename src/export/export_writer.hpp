#pragma once
// Export files: CSV with a header row, or a JSON array with one object per row on a line of its own.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "export/rows.hpp"
#include "json/read.hpp"
#include "pg/catalog/result_column.hpp"
#include "util/temp_output.hpp"

namespace pelmora {

enum class ExportFormat { Csv, Json };

// "csv" or "json"; anything else is refused naming both.
ExportFormat read_json(const json::Json& v, Tag<ExportFormat>);
std::vector<ResultColumn> read_json(const json::Json& v, Tag<std::vector<ResultColumn>>);

enum class JsonValueKind { Number, Boolean, Json, Text };
JsonValueKind json_value_kind(std::uint32_t type_oid);

// The JSON text of one cell: bare numbers, booleans and JSON values where the text allows, else a string.
using CellView = std::optional<std::string_view>;
std::string render_json_cell(JsonValueKind kind, CellView cell);

// One export file being written through an 8192-byte buffer. It becomes the destination only when
// finished; dropped unfinished, nothing of it stays.
class ExportWriter {
 public:
  static Result<ExportWriter> open(const std::filesystem::path& destination, ExportFormat format,
                                   const std::vector<ResultColumn>& columns);
  Status write_row(const Row& row);
  Status write_row(const std::vector<CellView>& row);
  Status finish();

 private:
  ExportWriter(TempOutputFile file, ExportFormat format) : file_(std::move(file)), format_(format) {}
  Status flush_if_full();
  void csv_field(std::string_view field);
  void csv_record_end(std::size_t bytes_before);
  void json_row_begin();
  void json_entry(std::size_t i, CellView cell, bool& first);

  TempOutputFile file_;
  ExportFormat format_;
  std::string buffer_;
  std::size_t csv_width_ = 0;
  std::vector<std::string> json_keys_;
  std::vector<JsonValueKind> json_kinds_;
  bool first_row_ = true;
};

// The whole of an export of rows the page holds: open, every row, finish. Blocking.
struct ExportResult {
  std::uint64_t rows_written = 0;
  std::vector<std::string> columns;
};
void to_json(json::Json& j, const ExportResult& r);

Result<ExportResult> write_export_file(const std::vector<ResultColumn>& columns, const std::vector<Row>& rows,
                                       ExportFormat format, const std::filesystem::path& destination);

}  // namespace pelmora
