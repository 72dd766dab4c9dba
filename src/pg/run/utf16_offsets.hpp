#pragma once
// Positions in the page's unit. The page's editor counts UTF-16 code units, the splitter counts
// bytes and the server counts characters; these convert between them. Text that is not UTF-8
// counts one unit per invalid byte, the U+FFFD that lossy_utf8 puts in its place.
#include <cstdint>
#include <string_view>

namespace pelmora {

// UTF-16 units in the whole text.
std::uint64_t utf16_length(std::string_view text);

// UTF-16 units of the characters that begin before `byte` (a byte past the end counts as the end).
std::uint64_t utf16_offset_from_byte(std::string_view text, std::uint64_t byte);

// The byte offset of the first character that begins at or after UTF-16 offset `utf16`, or the text's
// length when there is none. An offset between the two units of a surrogate pair moves on to the next
// character.
std::uint64_t byte_offset_from_utf16(std::string_view text, std::uint64_t utf16);

// The server's error position (1-based, in characters of the text that was sent) as a 1-based
// position in UTF-16 units of the same text. Positions past the end keep their distance from it;
// 0 (no position) stays 0.
std::uint32_t utf16_position_from_server(std::string_view sent, std::uint32_t position);

// Many conversions over one text in rising order (statement offsets one after another) cost one pass
// in total: the converter walks on from its last answer and starts again only when asked for an
// earlier offset. The text must outlive the converter.
class Utf16Offsets {
 public:
  explicit Utf16Offsets(std::string_view text) : text_(text) {}
  std::uint64_t to_utf16(std::uint64_t byte);
  std::uint64_t to_byte(std::uint64_t utf16);

 private:
  void rewind() { byte_ = 0, units_ = 0; }
  std::string_view text_;
  std::uint64_t byte_ = 0;   // always the start of a character, or the end of the text
  std::uint64_t units_ = 0;  // UTF-16 units before byte_
};

}  // namespace pelmora
