/*
 * Prepares the bytes a COPY receives, either by writing a record as a CSV line or by letting the
 * file's bytes through. The first way quotes each value that isn't NULL, the second rewrites only
 * a line that would end the data. The scanner carries its quote, line-start and held-byte state
 * between calls, so blocks must come in file order, with finish after the last.
 */
#include "csv_import/copy_encoding.hpp"

#include <cstring>

namespace pelmora {

void write_copy_csv_line(const CsvRecord& record, const std::vector<std::size_t>& indices, std::string_view null_text,
                         std::string& out) {
  bool first = true;
  for (const std::size_t i : indices) {
    if (!first) out.push_back(',');
    first = false;
    // A record too short for the index reads as an empty field, which becomes \N when null_text is
    // empty and "" otherwise.
    const std::string_view field = i < record.size() ? record.field(i) : std::string_view();
    if (field == null_text) {
      out.append("\\N");
      continue;
    }
    out.push_back('"');
    std::size_t from = 0;
    for (;;) {
      const std::size_t q = field.find('"', from);
      if (q == std::string_view::npos) break;
      // The piece includes the quote it ends with, and the push below adds the second one: a"b
      // goes out as "a""b".
      out.append(field.substr(from, q + 1 - from));
      out.push_back('"');
      from = q + 1;
    }
    out.append(field.substr(from));
    out.push_back('"');
  }
  out.push_back('\n');
}

std::string PassThroughScanner::feed(std::string block, std::uint64_t& line_feeds) {
  if (!held_.empty()) block.insert(0, std::exchange(held_, std::string()));
  return scan(std::move(block), false, line_feeds);
}

std::string PassThroughScanner::finish(std::uint64_t& line_feeds) {
  if (held_.empty()) return {};
  return scan(std::exchange(held_, std::string()), true, line_feeds);
}

std::string PassThroughScanner::scan(std::string data, bool at_end, std::uint64_t& line_feeds) {
  const std::size_t n = data.size();
  std::string out;  // built only once something is rewritten or held back
  std::size_t copied = 0;
  bool rewritten = false;
  const auto quote = static_cast<unsigned char>(quote_);
  for (std::size_t i = 0; i < n;) {
    if (line_start_) {
      line_start_ = false;
      if (data[i] == '\\') {
        // The end-of-data line: backslash, full stop, then a line end or the end of the input.
        bool cut = false;
        bool marker = false;
        // A backslash that ends a block can't be judged yet; at the end of the file it is plain
        // data.
        if (i + 1 >= n) cut = !at_end;
        else if (data[i + 1] == '.') {
          if (i + 2 >= n) cut = !at_end, marker = at_end;
          else marker = data[i + 2] == '\n' || data[i + 2] == '\r';
        }
        if (cut) {
          // At most two bytes are held, and line_start_ is set again so that the next scan tests
          // them as the start of a line.
          held_ = data.substr(i);
          line_start_ = true;
          if (!rewritten) out.reserve(i);
          out.append(data, copied, i - copied);
          return out;
        }
        if (marker) {
          if (!rewritten) out.reserve(n + 8);
          rewritten = true;
          out.append(data, copied, i - copied);
          out.push_back(quote_);
          for (const char c : std::string_view("\\.")) {
            out.push_back(c);
            // A quote character that is itself a backslash or a full stop has to be doubled inside
            // the field.
            if (c == quote_) out.push_back(c);
          }
          out.push_back(quote_);
          i += 2;
          // The line end stays in the input, so the main loop still counts it.
          copied = i;
          continue;
        }
      }
    }
    // Up to the next byte that matters: the quote, or a line end outside quotes.
    const auto c = static_cast<unsigned char>(data[i]);
    ++i;
    if (c == quote) {
      in_quotes_ = !in_quotes_;
    } else if (!in_quotes_ && (c == '\n' || c == '\r')) {
      if (c == '\n') ++line_feeds;
      line_start_ = true;
    }
  }
  if (!rewritten) return data;
  out.append(data, copied, n - copied);
  return out;
}

}  // namespace pelmora
