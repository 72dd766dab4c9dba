/*
 * Puts separators into numbers and cuts long texts by bytes without splitting a UTF-8 character.
 */
#include "assistant/tools/text.hpp"

#include <fmt/format.h>

namespace pelmora {

std::string group_thousands(std::uint64_t n) {
  const auto digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one before 2 and
    // 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string rows_phrase(std::uint64_t n) { return n == 1 ? "1 row" : fmt::format("{} rows", group_thousands(n)); }

std::string cut_text(std::string_view text, std::size_t limit) {
  static constexpr std::string_view kMark = "\xE2\x80\xA6 (truncated)";
  if (text.size() <= limit) return std::string(text);
  // limit must be at least 15, the mark's bytes, as the subtraction is unsigned; 120 leaves up to
  // 105 for text.
  std::size_t cut = limit - kMark.size();
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  std::string out(text.substr(0, cut));
  out += kMark;
  return out;
}

}  // namespace pelmora
