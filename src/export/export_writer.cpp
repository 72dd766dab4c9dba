/*
 * Rows of text cells become a CSV or JSON file along one path: open creates a temporary output and
 * buffers the header or the opening bracket, write_row appends one whole record, and finish closes
 * the array, writes what is left and commits. The format given to open decides which state
 * matters: the CSV width, or the prepared JSON keys and kinds with the first-row flag. Both
 * formats share one buffer, whose size is tested only between records. The free functions before
 * the writer decide how a cell's text appears in JSON.
 */
#include "export/export_writer.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "json/write_text.hpp"

namespace pelmora {

namespace {
constexpr std::size_t kBufferBytes = 8192;

bool csv_needs_quotes(std::string_view field) { return field.find_first_of(",\"\r\n") != std::string_view::npos; }

// The JSON number grammar, then a finite double: the text is then written as it stands.
bool is_bare_number(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n || s[i] < '0' || s[i] > '9') return false;
  // A leading zero must stand alone: for "007" the scan stops at index 1, short of the end, so the
  // text does not count as a number.
  if (s[i] == '0') ++i;
  else
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || s[i] < '0' || s[i] > '9') return false;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || s[i] < '0' || s[i] > '9') return false;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
  }
  if (i != n) return false;
  // strtod needs a terminated string, which a view does not promise. "1e400" fits the grammar but
  // overflows to infinity and is refused; an underflow such as "1e-400" stays finite and passes.
  const std::string text(s);
  errno = 0;
  const double v = std::strtod(text.c_str(), nullptr);
  return std::isfinite(v) && !(errno == ERANGE && std::fabs(v) == HUGE_VAL);
}
}  // namespace

std::vector<ResultColumn> read_json(const json::Json& v, Tag<std::vector<ResultColumn>>) {
  return json::read_list<ResultColumn>(v, &read_result_column);
}

ExportFormat read_json(const json::Json& v, Tag<ExportFormat>) {
  const auto text = json::read_string(v);
  if (text == "csv") return ExportFormat::Csv;
  if (text == "json") return ExportFormat::Json;
  json::unknown_variant(text, {"csv", "json"});
}

// The result is only a preference taken from the column type; render_json_cell still checks number
// and JSON texts. An oid not listed gives Text, so its cells become strings.
JsonValueKind json_value_kind(std::uint32_t oid) {
  switch (oid) {
    case 20:
    case 21:
    case 23:
    case 26:
    case 700:
    case 701:
    case 1700: return JsonValueKind::Number;
    case 16: return JsonValueKind::Boolean;
    case 114:
    case 3802: return JsonValueKind::Json;
    default: return JsonValueKind::Text;
  }
}

std::string render_json_cell(JsonValueKind kind, CellView cell) {
  if (!cell) return "null";
  const std::string_view text = *cell;
  switch (kind) {
    case JsonValueKind::Boolean: return text == "t" ? "true" : "false";
    case JsonValueKind::Number:
      // "NaN" fails here and is written as a string below, while "12.50" keeps its digits exactly,
      // with no rounding through a double.
      if (is_bare_number(text)) return std::string(text);
      break;
    case JsonValueKind::Json:
      if (json::Json::accept(text)) return std::string(text);
      break;
    case JsonValueKind::Text: break;
  }
  std::string out;
  json::write_string(out, text);
  return out;
}

Result<ExportWriter> ExportWriter::open(const std::filesystem::path& destination, ExportFormat format,
                                        const std::vector<ResultColumn>& columns) {
  PELMORA_TRY(auto file, TempOutputFile::create(destination));
  ExportWriter w(std::move(file), format);
  // A flush waits for the end of a record, so the buffer can pass kBufferBytes; the second half
  // leaves room for that without reallocation.
  w.buffer_.reserve(kBufferBytes * 2);
  if (format == ExportFormat::Csv) {
    w.csv_width_ = columns.size();
    const std::size_t before = w.buffer_.size();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) w.buffer_.push_back(',');
      w.csv_field(columns[i].name);
    }
    w.csv_record_end(before);
  } else {
    w.buffer_.push_back('[');
    for (const auto& c : columns) {
      std::string key;
      // Keys are quoted and escaped once here, so json_entry can append them unchanged for every
      // row.
      json::write_string(key, c.name);
      w.json_keys_.push_back(std::move(key));
      w.json_kinds_.push_back(json_value_kind(c.type_oid));
    }
  }
  PELMORA_CHECK(w.flush_if_full());
  return w;
}

void ExportWriter::csv_field(std::string_view field) {
  if (!csv_needs_quotes(field)) {
    buffer_.append(field);
    return;
  }
  buffer_.push_back('"');
  std::size_t from = 0;
  for (;;) {
    const auto q = field.find('"', from);
    if (q == std::string_view::npos) break;
    // Each piece is copied up to and including its quote, then the quote is doubled: a"b gives a"
    // and ", then b, which inside the outer quotes reads "a""b".
    buffer_.append(field.substr(from, q + 1 - from));
    buffer_.push_back('"');
    from = q + 1;
  }
  buffer_.append(field.substr(from));
  buffer_.push_back('"');
}

// A record that produced no bytes at all is written as two double quotes, never as an empty line.
void ExportWriter::csv_record_end(std::size_t bytes_before) {
  // A row with one null cell adds nothing and gets the quotes; two null cells already give a
  // comma. The caller must take bytes_before ahead of the first field.
  if (buffer_.size() == bytes_before) buffer_.append("\"\"");
  buffer_.push_back('\n');
}

void ExportWriter::json_row_begin() {
  buffer_.append(first_row_ ? "\n  {" : ",\n  {");
  first_row_ = false;
}

void ExportWriter::json_entry(std::size_t i, CellView cell, bool& first) {
  if (!first) buffer_.append(", ");
  first = false;
  // The column lists may be shorter than the row: with two columns, a third cell has index 2, gets
  // the key "column2" and is rendered as Text.
  if (i < json_keys_.size()) {
    buffer_.append(json_keys_[i]);
  } else {
    buffer_.append(fmt::format("\"column{}\"", i));
  }
  buffer_.append(": ");
  buffer_.append(render_json_cell(i < json_kinds_.size() ? json_kinds_[i] : JsonValueKind::Text, cell));
}

Status ExportWriter::write_row(const std::vector<CellView>& row) {
  const std::size_t count = row.size();
  if (format_ == ExportFormat::Csv) {
    // The width is tested before anything is appended, so a refused row leaves no partial record
    // in the buffer.
    if (count != csv_width_) {
      return AppError::io_message(fmt::format(
          "CSV error: found record with {} fields, but the previous record has {} fields", count, csv_width_));
    }
    const std::size_t before = buffer_.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) buffer_.push_back(',');
      // A null cell and an empty string both leave the field empty, so CSV does not tell them
      // apart.
      if (row[i]) csv_field(*row[i]);
    }
    csv_record_end(before);
  } else {
    json_row_begin();
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) json_entry(i, row[i], first);
    buffer_.push_back('}');
  }
  return flush_if_full();
}

Status ExportWriter::write_row(const Row& row) {
  std::vector<CellView> views;
  views.reserve(row.size());
  // The views borrow the row's strings, which live until the call below returns.
  for (const auto& c : row) views.push_back(c ? CellView(*c) : std::nullopt);
  return write_row(views);
}

Status ExportWriter::flush_if_full() {
  if (buffer_.size() < kBufferBytes) return ok_status();
  auto written = file_.write_all(buffer_);
  // The buffer is emptied even when the write failed, so the same bytes are not sent again.
  buffer_.clear();
  return written;
}

Status ExportWriter::finish() {
  // With no rows the file is "[]" and a newline; otherwise the bracket gets its own line. Each
  // call appends the ending again, so finish belongs once, after the last row.
  if (format_ == ExportFormat::Json) buffer_.append(first_row_ ? "]\n" : "\n]\n");
  PELMORA_CHECK(file_.write_all(buffer_));
  buffer_.clear();
  return file_.commit();
}

void to_json(json::Json& j, const ExportResult& r) {
  j = json::Json::object();
  j["rowsWritten"] = r.rows_written;
  j["columns"] = r.columns;
}

Result<ExportResult> write_export_file(const std::vector<ResultColumn>& columns, const std::vector<Row>& rows,
                                       ExportFormat format, const std::filesystem::path& destination) {
  PELMORA_TRY(auto writer, ExportWriter::open(destination, format, columns));
  for (const auto& row : rows) PELMORA_CHECK(writer.write_row(row));
  PELMORA_CHECK(writer.finish());
  // The count is the input size, as this point follows the writing of every row and the commit.
  ExportResult result{rows.size(), {}};
  for (const auto& c : columns) result.columns.push_back(c.name);
  return result;
}

}  // namespace pelmora
