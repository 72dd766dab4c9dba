/*
 * Reads the CSV options from JSON and reduces the delimiter and the quote to one byte each.
 * Reading takes these texts at any length; validate_csv_options is the step that refuses unusable
 * ones, so it has to pass before the bytes are used.
 */
#include "csv_import/csv_options.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>

namespace pelmora {

CsvOptions read_json(const json::Json& v, Tag<CsvOptions>) {
  CsvOptions o;
  // Values left off the end keep their defaults: [";"] changes the delimiter alone.
  if (v.is_array()) {
    if (v.size() > 4) json::invalid_length(v.size(), "struct CsvOptions with 4 elements");
    if (!v.empty()) o.delimiter = json::read_string(v[0]);
    if (v.size() > 1) o.quote = json::read_string(v[1]);
    if (v.size() > 2) o.header = json::read_bool(v[2]);
    if (v.size() > 3) o.null_string = json::read_string(v[3]);
    return o;
  }
  json::Record r(v, "CsvOptions");
  if (const auto* d = r.find("delimiter")) o.delimiter = json::read_string(*d);
  if (const auto* q = r.find("quote")) o.quote = json::read_string(*q);
  if (const auto* h = r.find("header")) o.header = json::read_bool(*h);
  if (const auto* n = r.find("nullString")) o.null_string = json::read_string(*n);
  return o;
}

namespace {

// Two characters must be a backslash and a small t; three must spell tab in any mix of cases, so
// Tab and TAB pass.
bool is_tab_word(std::string_view s) {
  if (s.size() == 2) return s == "\\t";
  if (s.size() != 3) return false;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  return lower(s[0]) == 't' && lower(s[1]) == 'a' && lower(s[2]) == 'b';
}

std::optional<char> option_byte(std::string_view text) {
  char c = 0;
  if (text.size() == 1) c = text[0];
  else if (is_tab_word(text)) c = '\t';
  else return std::nullopt;
  // A plain char may be signed, so the range test needs the unsigned value. A letter such as é
  // takes two bytes in UTF-8 and has already failed the length test.
  const auto u = static_cast<unsigned char>(c);
  if (u >= 128 || c == '\r' || c == '\n') return std::nullopt;
  return c;
}

}  // namespace

Result<CsvChars> validate_csv_options(const CsvOptions& options) {
  constexpr const char* kSingleAscii = "The {} must be a single ASCII character.";
  const auto delimiter = option_byte(options.delimiter);
  if (!delimiter) return AppError::invalid_input(fmt::format(kSingleAscii, "delimiter"));
  const auto quote = option_byte(options.quote);
  if (!quote) return AppError::invalid_input(fmt::format(kSingleAscii, "quote character"));
  // The resolved bytes are compared, not the texts, so tab as the delimiter and \t as the quote
  // count as equal.
  if (*delimiter == *quote) return AppError::invalid_input("The delimiter and the quote character must differ.");
  return CsvChars{*delimiter, *quote};
}

std::string delimiter_text(const CsvOptions& options) {
  auto chars = validate_csv_options(options);
  if (!chars.ok()) return options.delimiter;
  // The words for a tab come out as the real tab byte, since the statement needs the character
  // itself.
  return std::string(1, chars->delimiter);
}

}  // namespace pelmora
