#pragma once
// The first records of a CSV file for the import dialog: the header, at most 50 rows, the widest
// record's field count and the file's size.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "csv_import/csv_options.hpp"
#include "error/result.hpp"
#include "export/rows.hpp"
#include "json/read.hpp"

namespace pelmora {

inline constexpr std::size_t kPreviewRows = 50;

struct CsvPreview {
  std::optional<std::vector<std::string>> headers;
  std::vector<Row> rows;
  std::uint64_t columns = 0;
  std::uint64_t total_bytes = 0;
  bool more = false;
};

void to_json(json::Json& j, const CsvPreview& p);

// The reading itself; blocking.
Result<CsvPreview> csv_preview_reader(std::string path, CsvOptions options);

}  // namespace pelmora
