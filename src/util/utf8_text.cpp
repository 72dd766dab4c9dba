/*
 * Decodes UTF-8 strictly and builds both the replacement of bad bytes and the white-space
 * functions on that one decoder. decode_utf8_at() reports a bad byte as U+FFFD with length 1, so a
 * caller can step over it and resume at the next byte. utf8_lossy() copies the stretches that
 * valid_prefix() measures, while the white-space functions pass decoded characters to
 * is_unicode_whitespace(). Positions and lengths count bytes, not characters.
 */
#include "util/utf8_text.hpp"

#include <cstring>

namespace pelmora {

Utf8Char decode_utf8_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  constexpr Utf8Char bad{0xFFFD, 1};
  const auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2.
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(i + 1)) return bad;
    return {(std::uint32_t{c} & 0x1F) << 6 | (b(i + 1) & 0x3F), 2};
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return bad;
    if (c == 0xE0 && b(i + 1) < 0xA0) return bad;  // overlong
    if (c == 0xED && b(i + 1) > 0x9F) return bad;  // surrogate
    // For example, E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
    return {(std::uint32_t{c} & 0x0F) << 12 | std::uint32_t(b(i + 1) & 0x3F) << 6 | (b(i + 2) & 0x3F), 3};
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return bad;
    if (c == 0xF0 && b(i + 1) < 0x90) return bad;  // overlong
    if (c == 0xF4 && b(i + 1) > 0x8F) return bad;  // past U+10FFFF
    return {(std::uint32_t{c} & 0x07) << 18 | std::uint32_t(b(i + 1) & 0x3F) << 12 |
                std::uint32_t(b(i + 2) & 0x3F) << 6 | (b(i + 3) & 0x3F),
            4};
  }
  return bad;
}

namespace {
// Length of the valid prefix of a text.
std::size_t valid_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII runs eight bytes at a time.
    while (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // A high bit set in one of the eight bytes means non-ASCII; the single steps below then
      // reach that byte.
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i == s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto ch = decode_utf8_at(s, i);
    if (ch.code_point == 0xFFFD && ch.length == 1) break;  // U+FFFD itself takes three bytes
    i += ch.length;
  }
  return i;
}
}  // namespace

std::string utf8_lossy(std::string_view s) {
  auto valid = valid_prefix(s);
  if (valid == s.size()) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  while (true) {
    out.append(s.substr(0, valid));
    s.remove_prefix(valid);
    if (s.empty()) return out;
    out += "\xEF\xBF\xBD";
    // Only one byte is dropped before scanning again, so a cut-off E2 82 at the end becomes two
    // U+FFFD.
    s.remove_prefix(1);
    valid = valid_prefix(s);
  }
}

bool is_unicode_whitespace(std::uint32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t whitespace_length_at(std::string_view s, std::size_t i) {
  const auto ch = decode_utf8_at(s, i);
  return is_unicode_whitespace(ch.code_point) ? ch.length : 0;
}

std::size_t leading_whitespace_bytes(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto ch = decode_utf8_at(s, i);
    if (!is_unicode_whitespace(ch.code_point)) break;
    i += ch.length;
  }
  return i;
}

std::size_t trailing_whitespace_bytes(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last character: at most three continuation bytes.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const auto ch = decode_utf8_at(s, start);
    // The character must end exactly at end. With the bytes 20 80, the stray 80 leads back to the
    // space, whose length of 1 falls short, so nothing is trimmed.
    if (start + ch.length != end || !is_unicode_whitespace(ch.code_point)) break;
    end = start;
  }
  return s.size() - end;
}

std::string_view trim_whitespace(std::string_view s) {
  const auto lead = leading_whitespace_bytes(s);
  s.remove_prefix(lead);
  // The front is already cut off here, so a text of nothing but white space is not counted twice.
  s.remove_suffix(trailing_whitespace_bytes(s));
  return s;
}

}  // namespace pelmora
