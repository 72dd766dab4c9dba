/*
 * Splits a stream of bytes into CSV records with a small state machine, fed from a callback
 * through a fixed buffer. The state of the current record is local to read(), while the buffer
 * position, the line number and the memory of a CR live in the reader, so a field, a doubled quote
 * or a CR LF pair may span two buffers. Field bytes are appended to one string in the record, and
 * the offset where each field ends goes to a list beside it.
 */
#include "csv_import/csv_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace pelmora {

// Copies the bytes, so the result outlives the next read(), which clears the record that the views
// from field() point into.
std::vector<std::string> CsvRecord::fields() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back(field(i));
  return out;
}

// A buffer size of 0 is raised to 1, because a source asked for 0 bytes could only answer 0, which
// means the end of the input.
CsvReader::CsvReader(CsvSource source, CsvChars chars, std::size_t buffer_size)
    : source_(std::move(source)), chars_(chars), buf_(std::max<std::size_t>(buffer_size, 1), '\0') {
  // The casts keep bytes above 127 from becoming negative indexes where char is signed.
  special_[static_cast<unsigned char>(chars_.delimiter)] = 1;
  special_[static_cast<unsigned char>(chars_.quote)] = 1;
  special_[static_cast<unsigned char>('\r')] = 1;
  special_[static_cast<unsigned char>('\n')] = 1;
}

// Called only when the buffer is used up. The old length moves into consumed_ as pos_ returns to
// 0, so position() doesn't jump. Both the end and a failure set ended_, after which the source
// isn't called again; a read() after a failure therefore reports a plain end, and the caller has
// to act on the first error.
Result<bool> CsvReader::refill() {
  if (ended_) return false;
  consumed_ += len_;
  pos_ = 0;
  len_ = 0;
  auto got = source_(buf_.data(), buf_.size());
  if (!got.ok()) {
    ended_ = true;
    // The system's own words, without the prefix of the io error's display.
    std::string text = got.error().display();
    constexpr std::string_view kIoPrefix = "io error: ";
    if (got.error().kind() == AppErrorKind::Io && text.starts_with(kIoPrefix)) text.erase(0, kIoPrefix.size());
    return AppError::invalid_input(fmt::format("The file can't be read: {}", text));
  }
  len_ = got.value();
  if (len_ == 0) ended_ = true;
  return len_ > 0;
}

// Lines are counted at LF, and at CR when no LF follows it.
void CsvReader::step_line(unsigned char c) {
  // For CR LF the CR has already moved the count, say from 1 to 2, so the LF leaves it at 2; two
  // LFs in a row count twice.
  if (c == '\n') {
    if (!last_cr_) ++line_;
    last_cr_ = false;
  } else if (c == '\r') {
    ++line_;
    last_cr_ = true;
  } else {
    last_cr_ = false;
  }
}

Result<bool> CsvReader::read(CsvRecord& record) {
  record.data_.clear();
  record.ends_.clear();
  State state = State::StartRecord;
  const auto delimiter = static_cast<unsigned char>(chars_.delimiter);
  const auto quote = static_cast<unsigned char>(chars_.quote);
  auto end_field = [&] { record.ends_.push_back(record.data_.size()); };
  for (;;) {
    if (pos_ == len_) {
      auto more = refill();
      if (!more.ok()) return more.take_error();
      if (!more.value()) {
        // Input that stops before a record has begun gives none. In any other state the open field
        // is closed, so a last line without a line break still counts, as does a quoted field that
        // was never closed; "a," gives two fields, the second empty.
        if (state == State::StartRecord) return false;
        end_field();
        return true;
      }
    }
    const char* data = buf_.data();
    switch (state) {
      case State::StartRecord: {
        const auto c = static_cast<unsigned char>(data[pos_]);
        // Skips blank lines and also the LF of a CR LF whose CR ended the previous record;
        // last_cr_ is still set then, so that LF adds no line.
        if (c == '\r' || c == '\n') {
          step_line(c);
          ++pos_;
          continue;
        }
        // Taken after the blank lines and before any line break inside quotes, so it is the line
        // the record starts on.
        record.line_ = line_;
        state = State::StartField;
        continue;
      }
      case State::StartField: {
        const auto c = static_cast<unsigned char>(data[pos_]);
        if (c == quote) {
          last_cr_ = false;
          ++pos_;
          state = State::InQuoted;
        } else if (c == delimiter) {
          last_cr_ = false;
          ++pos_;
          end_field();
        } else if (c == '\r' || c == '\n') {
          step_line(c);
          ++pos_;
          end_field();
          return true;
        } else {
          // The byte isn't consumed here; InField looks at it again and takes it as the start of a
          // run.
          state = State::InField;
        }
        continue;
      }
      case State::InField: {
        // A run of ordinary bytes in one piece; a quote inside an unquoted field is an ordinary byte.
        std::size_t i = pos_;
        while (i < len_) {
          const auto c = static_cast<unsigned char>(data[i]);
          if (special_[c] && c != quote) break;
          ++i;
        }
        // A run that reaches the end of the buffer is stored as it is, and the field goes on after
        // the refill at the top of the loop.
        if (i > pos_) {
          record.data_.append(data + pos_, i - pos_);
          last_cr_ = false;
          pos_ = i;
          continue;
        }
        // The run was empty, so this byte is the delimiter, a CR or a LF, and it ends the field.
        const auto c = static_cast<unsigned char>(data[pos_]);
        ++pos_;
        end_field();
        if (c == delimiter) {
          last_cr_ = false;
          state = State::StartField;
          continue;
        }
        step_line(c);
        return true;
      }
      case State::InQuoted: {
        // Delimiters and line breaks before the next quote are data here. Without a quote in the
        // buffer the rest of it is taken and the state stays, but the lines in it are still
        // counted.
        const void* hit = std::memchr(data + pos_, quote, len_ - pos_);
        const std::size_t stop = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : len_;
        for (std::size_t i = pos_; i < stop; ++i) step_line(static_cast<unsigned char>(data[i]));
        record.data_.append(data + pos_, stop - pos_);
        pos_ = stop;
        if (hit) {
          last_cr_ = false;
          ++pos_;
          state = State::QuoteInQuoted;
        }
        continue;
      }
      case State::QuoteInQuoted: {
        // Only the byte after a quote tells whether it closed the field, and that byte may come
        // with the next buffer, hence a state of its own. A second quote is kept as one: "a""b"
        // gives a"b.
        const auto c = static_cast<unsigned char>(data[pos_]);
        if (c == quote) {
          record.data_.push_back(static_cast<char>(c));
          last_cr_ = false;
          ++pos_;
          state = State::InQuoted;
        } else if (c == delimiter) {
          last_cr_ = false;
          ++pos_;
          end_field();
          state = State::StartField;
        } else if (c == '\r' || c == '\n') {
          step_line(c);
          ++pos_;
          end_field();
          return true;
        } else {
          // Text after a closing quote joins the same field as ordinary bytes, so "a"b gives ab.
          state = State::InField;
        }
        continue;
      }
    }
  }
}

Result<std::vector<std::vector<std::string>>> read_all_csv(std::string_view text, CsvChars chars) {
  std::size_t at = 0;
  CsvReader reader(
      [&](char* dst, std::size_t n) -> Result<std::size_t> {
        // Once at reaches the size of the text, k is 0, which the reader takes as the end.
        const std::size_t k = std::min(n, text.size() - at);
        std::memcpy(dst, text.data() + at, k);
        at += k;
        return k;
      },
      chars);
  std::vector<std::vector<std::string>> out;
  CsvRecord record;
  for (;;) {
    auto got = reader.read(record);
    if (!got.ok()) return got.take_error();
    if (!got.value()) return out;
    out.push_back(record.fields());
  }
}

}  // namespace pelmora
