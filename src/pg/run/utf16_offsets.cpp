/*
 * Converts offsets by decoding one character at a time while byte and unit counts advance
 * together. The one-shot functions build a fresh converter, so each call walks from the start of
 * the text. Server positions count characters, so they have a loop of their own.
 */
#include "pg/run/utf16_offsets.hpp"

#include <algorithm>

#include "util/utf8_text.hpp"

namespace pelmora {

namespace {
std::uint64_t units_of(std::uint32_t code_point) { return code_point >= 0x10000 ? 2 : 1; }
}  // namespace

std::uint64_t Utf16Offsets::to_utf16(std::uint64_t byte) {
  byte = std::min<std::uint64_t>(byte, text_.size());
  if (byte < byte_) rewind();
  // A character that begins before `byte` counts whole, even when `byte` falls inside it.
  while (byte_ < byte) {
    // With characters of 1, 4 and 1 bytes, byte 3 lies inside the second, so the walk stops at
    // byte 5 and returns 3 units.
    const auto ch = decode_utf8_at(text_, byte_);
    byte_ += ch.length;
    units_ += units_of(ch.code_point);
  }
  return units_;
}

std::uint64_t Utf16Offsets::to_byte(std::uint64_t utf16) {
  if (utf16 < units_) rewind();
  while (units_ < utf16 && byte_ < text_.size()) {
    const auto ch = decode_utf8_at(text_, byte_);
    byte_ += ch.length;
    units_ += units_of(ch.code_point);
  }
  return byte_;
}

std::uint64_t utf16_length(std::string_view text) { return Utf16Offsets(text).to_utf16(text.size()); }

std::uint64_t utf16_offset_from_byte(std::string_view text, std::uint64_t byte) {
  return Utf16Offsets(text).to_utf16(byte);
}

std::uint64_t byte_offset_from_utf16(std::string_view text, std::uint64_t utf16) {
  return Utf16Offsets(text).to_byte(utf16);
}

std::uint32_t utf16_position_from_server(std::string_view sent, std::uint32_t position) {
  if (position == 0) return 0;
  std::uint64_t chars = position - 1;  // characters before the one the server points at
  std::uint64_t units = 0;
  for (std::size_t i = 0; i < sent.size() && chars > 0; --chars) {
    const auto ch = decode_utf8_at(sent, i);
    i += ch.length;
    units += units_of(ch.code_point);
  }
  // Characters left over past the end count one unit each: "ab" with position 5 gives 2 + 2 + 1 =
  // 5.
  const auto result = units + chars + 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(result, UINT32_MAX));
}

}  // namespace pelmora
