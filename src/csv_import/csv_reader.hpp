#pragma once
// A small, exact CSV reader: records end at CR, LF or CR LF; blank lines give no record; a quote
// character written twice inside a quoted field is one quote; no escape, no comments, no trimming;
// records may differ in length; fields are bytes, unchecked. Each record knows the line it starts on.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "csv_import/csv_options.hpp"
#include "error/result.hpp"

namespace pelmora {

// One record: its fields' bytes stored one after the other.
class CsvRecord {
 public:
  std::size_t size() const { return ends_.size(); }
  std::string_view field(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(data_).substr(begin, ends_[i] - begin);
  }
  std::uint64_t line() const { return line_; }
  std::vector<std::string> fields() const;

 private:
  friend class CsvReader;
  std::string data_;
  std::vector<std::size_t> ends_;
  std::uint64_t line_ = 0;
};

// Fills up to `n` bytes at `dst`; 0 at the end of the input. A failure is the reader's error.
using CsvSource = std::function<Result<std::size_t>(char* dst, std::size_t n)>;

class CsvReader {
 public:
  CsvReader(CsvSource source, CsvChars chars, std::size_t buffer_size = 8192);

  // Reads the next record: true when one was read, false at the end of the input. A failing source
  // gives "The file can't be read: {}" (InvalidInput) with the source's error text.
  Result<bool> read(CsvRecord& record);
  // Bytes taken from the source so far by the records read.
  std::uint64_t position() const { return consumed_ + pos_; }

 private:
  enum class State : std::uint8_t { StartRecord, StartField, InField, InQuoted, QuoteInQuoted };
  Result<bool> refill();
  void step_line(unsigned char c);

  CsvSource source_;
  CsvChars chars_;
  std::string buf_;
  std::size_t len_ = 0;
  std::size_t pos_ = 0;
  std::uint64_t consumed_ = 0;  // bytes before the buffer
  std::uint64_t line_ = 1;
  bool last_cr_ = false;
  bool ended_ = false;
  unsigned char special_[256] = {};  // 1: delimiter, quote, CR or LF
};

// Parses a whole text (tests and tools).
Result<std::vector<std::vector<std::string>>> read_all_csv(std::string_view text, CsvChars chars);

}  // namespace pelmora
