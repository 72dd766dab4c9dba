#pragma once
// Small UTF-8 helpers for the SQL text scanners: character decoding with one U+FFFD per invalid
// byte (the same replacement as lossy_utf8) and Unicode white space.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelmora {

struct Utf8Char {
  std::uint32_t code_point;  // U+FFFD for an invalid byte
  std::size_t length;        // bytes taken: 1 to 4; an invalid byte takes 1
};

// The character that starts at byte i (i < text.size()).
Utf8Char decode_utf8_at(std::string_view text, std::size_t i);

// The text with each invalid byte replaced by U+FFFD (as lossy_utf8), fast for text that is valid.
std::string utf8_lossy(std::string_view text);

// Unicode's White_Space property: TAB to CR, space, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_unicode_whitespace(std::uint32_t code_point);

// The bytes of the white-space character that starts at byte i, or 0.
std::size_t whitespace_length_at(std::string_view text, std::size_t i);

// Bytes of white space at the front and at the back of a text.
std::size_t leading_whitespace_bytes(std::string_view text);
std::size_t trailing_whitespace_bytes(std::string_view text);
std::string_view trim_whitespace(std::string_view text);

}  // namespace pelmora
