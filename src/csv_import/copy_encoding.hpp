#pragma once
// What the import sends to COPY: the file's own bytes (pass-through) or one fixed-form CSV line per
// record over the loaded columns (re-encoding).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "csv_import/csv_reader.hpp"

namespace pelmora {

// One COPY line over the fields at `indices`: a field equal to `null_text` as \N, every other field
// quoted with its double quotes doubled; commas between, a line feed at the end.
void write_copy_csv_line(const CsvRecord& record, const std::vector<std::size_t>& indices, std::string_view null_text,
                         std::string& out);

// Passes a file's bytes through to COPY block by block. It counts the line feeds outside quoted
// fields (a quote byte toggles the state, across blocks) and writes a line that is exactly \. as
// the quoted field it reads as under CSV rules: the server would take it for the end of the data
// and drop every row after it. A \. cut at the end of a block is held until the next block shows
// what follows it.
class PassThroughScanner {
 public:
  explicit PassThroughScanner(char quote) : quote_(quote) {}
  // The bytes to send for this block; adds the line feeds it holds outside quotes to `line_feeds`.
  std::string feed(std::string block, std::uint64_t& line_feeds);
  // The bytes still held at the end of the file.
  std::string finish(std::uint64_t& line_feeds);

 private:
  std::string scan(std::string data, bool at_end, std::uint64_t& line_feeds);
  char quote_;
  bool in_quotes_ = false;
  bool line_start_ = true;
  std::string held_;
};

}  // namespace pelmora
