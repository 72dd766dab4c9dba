#include "script_file/psql_text.hpp"

#include "util/utf8_text.hpp"

namespace pelmora {

namespace {

bool is_ident(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c >= 0x80;
}
bool is_tag_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool is_tag_byte(unsigned char c) { return is_tag_start(c) || (c >= '0' && c <= '9'); }

unsigned char at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// The index after a literal or quoted name whose quote is at i (the text's end when it never closes).
std::size_t skip_quoted(std::string_view s, std::size_t i, bool escapes) {
  const char q = s[i];
  for (std::size_t k = i + 1; k < s.size(); ++k) {
    if (escapes && s[k] == '\\') {
      ++k;
    } else if (s[k] == q) {
      if (k + 1 < s.size() && s[k + 1] == q) ++k;  // a doubled quote
      else return k + 1;
    }
  }
  return s.size();
}

// The dollar-quote tag ($$ or $name$) that starts at i, or empty.
std::string_view dollar_tag_at(std::string_view s, std::size_t i) {
  std::size_t k = i + 1;
  if (k < s.size() && is_tag_start(at(s, k))) {
    while (k < s.size() && k - i < 64 && is_tag_byte(at(s, k))) ++k;
  }
  if (k < s.size() && s[k] == '$' && k - i <= 64) return s.substr(i, k - i + 1);
  return {};
}

// The index after a nested block comment that opens at i.
std::size_t skip_block_comment(std::string_view s, std::size_t i) {
  std::size_t depth = 1;
  for (std::size_t k = i + 2; k + 1 < s.size(); ++k) {
    if (s[k] == '/' && s[k + 1] == '*') {
      ++depth, ++k;
    } else if (s[k] == '*' && s[k + 1] == '/') {
      if (--depth == 0) return k + 2;
      ++k;
    }
  }
  return s.size();
}

// The byte k places before i, or 0 before `from`.
unsigned char before(std::string_view s, std::size_t from, std::size_t i, std::size_t k) {
  return i >= from + k ? at(s, i - k) : 0;
}

// Whether the literal whose apostrophe is at i reads backslash escapes: an E'...' literal always, and
// while standard_conforming_strings is off any other but a bit string (B'...', X'...') and U&'...'.
// A prefix counts only where it starts a token.
bool literal_escapes(std::string_view s, std::size_t from, std::size_t i, bool standard_strings) {
  const int p1 = before(s, from, i, 1) | 0x20;
  const unsigned char p2 = before(s, from, i, 2), p3 = before(s, from, i, 3);
  if (p1 == 'e' && !is_ident(p2)) return true;
  if (standard_strings) return false;
  if (p1 == 'b' || p1 == 'x') return is_ident(p2);
  if (before(s, from, i, 1) == '&' && (p2 | 0x20) == 'u') return is_ident(p3);
  return true;
}

}  // namespace

std::size_t find_psql_backslash(std::string_view s, std::size_t from, bool standard_strings) {
  std::size_t i = from;
  while (i < s.size()) {
    const auto c = at(s, i);
    const unsigned char prev = before(s, from, i, 1);
    if (c == '\\') return i;
    if (c == '\'') {
      i = skip_quoted(s, i, literal_escapes(s, from, i, standard_strings));
    } else if (c == '"') {
      i = skip_quoted(s, i, false);
    } else if (c == '$' && !is_ident(prev)) {
      const auto tag = dollar_tag_at(s, i);
      if (tag.empty()) {
        ++i;
      } else {
        const auto close = s.find(tag, i + tag.size());
        i = close == std::string_view::npos ? s.size() : close + tag.size();
      }
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      // The server ends a line comment at a line feed or a carriage return.
      const auto end = s.find_first_of("\n\r", i + 2);
      i = end == std::string_view::npos ? s.size() : end;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      i = skip_block_comment(s, i);
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

PsqlCommandEffect psql_command_effect(std::string_view word) {
  if (word == "\\g" || word == "\\gx") return PsqlCommandEffect::Run;
  if (word == "\\gset" || word == "\\gexec" || word == "\\crosstabview" || word == "\\watch")
    return PsqlCommandEffect::RunSkipped;
  if (word == "\\gdesc") return PsqlCommandEffect::Describe;
  return PsqlCommandEffect::None;
}

std::string psql_command_word(std::string_view text) {
  std::size_t i = leading_whitespace_bytes(text);
  const std::size_t start = i;
  while (i < text.size()) {
    const auto c = decode_utf8_at(text, i);
    if (is_unicode_whitespace(c.code_point)) break;
    i += c.length;
  }
  if (i == start) return "\\";
  return utf8_lossy(text.substr(start, i - start));
}

}  // namespace pelmora
