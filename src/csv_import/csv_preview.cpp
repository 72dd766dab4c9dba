/*
 * Reads just enough of a CSV file to show it before an import, and turns that sample into JSON.
 * One reader delivers the records in turn: the first may become the header, the following ones
 * become rows, and reading stops once a record no longer fits. A failure to open, set up or read
 * ends the preview with that error, so a partial preview is not returned.
 */
#include "csv_import/csv_preview.hpp"

#include "csv_import/csv_file.hpp"
#include "util/files.hpp"

namespace pelmora {

void to_json(json::Json& j, const CsvPreview& p) {
  j = json::Json::object();
  j["headers"] = p.headers ? json::Json(*p.headers) : json::Json(nullptr);
  serialize_rows_field(j, p.rows);
  j["columns"] = p.columns;
  j["totalBytes"] = p.total_bytes;
  j["more"] = p.more;
}

Result<CsvPreview> csv_preview_reader(std::string path, CsvOptions options) {
  PELMORA_TRY(auto file, open_csv_file(path));
  CsvPreview preview;
  preview.total_bytes = file.size;
  PELMORA_TRY(auto reader, build_csv_reader(std::move(file), options));
  CsvRecord record;
  bool first = true;
  for (;;) {
    PELMORA_TRY(const bool got, reader.read(record));
    if (!got) break;
    // Runs before the row limit is checked, so the record that only sets more counts too: 50 rows
    // of 3 fields and a 51st of 5 give 5.
    preview.columns = std::max<std::uint64_t>(preview.columns, record.size());
    if (first && options.header) {
      first = false;
      std::vector<std::string> names;
      names.reserve(record.size());
      for (std::size_t i = 0; i < record.size(); ++i) names.push_back(lossy_utf8(record.field(i)));
      preview.headers = std::move(names);
      continue;
    }
    first = false;
    // A 51st data record is read just to learn that more follow; a file with exactly 50 ends at
    // the check of got, with more still false.
    if (preview.rows.size() == kPreviewRows) {
      preview.more = true;
      break;
    }
    Row row;
    row.reserve(record.size());
    for (std::size_t i = 0; i < record.size(); ++i) {
      const auto field = record.field(i);
      // Compared as raw bytes, before the UTF-8 conversion; the record keeps no trace of quotes,
      // so a quoted null text also becomes null.
      if (field == options.null_string) row.emplace_back(std::nullopt);
      else row.emplace_back(lossy_utf8(field));
    }
    preview.rows.push_back(std::move(row));
  }
  return preview;
}

}  // namespace pelmora
