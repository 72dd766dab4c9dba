/*
 * Builds a one-line preview of a statement in a single pass over its UTF-8 text, after cutting off
 * the comments in front of it.
 */
#include "script_file/statement_preview.hpp"

#include "util/utf8_text.hpp"

namespace pelmora {

namespace {
constexpr std::size_t kPreviewChars = 80;

std::string_view skip_leading_comments(std::string_view s) {
  s.remove_prefix(leading_whitespace_bytes(s));
  while (s.size() >= 2) {
    if (s.starts_with("--")) {
      const auto nl = s.find_first_of("\n\r");
      s = nl == std::string_view::npos ? std::string_view{} : s.substr(nl + 1);
    } else if (s.starts_with("/*")) {
      const auto close = s.find("*/", 2);
      s = close == std::string_view::npos ? std::string_view{} : s.substr(close + 2);
    } else {
      break;
    }
    s.remove_prefix(leading_whitespace_bytes(s));
  }
  return s;
}
}  // namespace

std::string statement_preview(std::string_view text) {
  const auto s = skip_leading_comments(text);
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;  // a run of white space between two words
  for (std::size_t i = 0; i < s.size();) {
    const auto c = decode_utf8_at(s, i);
    if (is_unicode_whitespace(c.code_point)) {
      // The space is only noted here and written before the next word, so trailing white space
      // adds neither a space nor an ellipsis.
      pending_space = !out.empty();
      i += c.length;
      continue;
    }
    if (pending_space) {
      if (chars == kPreviewChars) return out + "\u2026";
      out += ' ';
      ++chars;
      pending_space = false;
    }
    if (chars == kPreviewChars) return out + "\u2026";
    // A real U+FFFD takes three bytes, so length 1 marks an undecodable byte.
    if (c.code_point == 0xFFFD && c.length == 1) out += "\uFFFD";
    else out.append(s.substr(i, c.length));
    ++chars;
    i += c.length;
  }
  return out;
}

}  // namespace pelmora
