/*
 * Sorts statements by their words, without parsing SQL. The kind, cursor and COPY tests first drop
 * leading comments; the first two then compare whole words, while the COPY test looks for
 * substrings. Kinds are built in upper case and the other two tests work on lower-cased text, so a
 * keyword added to one of them must be in its case.
 */
#include "pg/run/classify.hpp"

#include <array>
#include <vector>

#include "util/utf8_text.hpp"

namespace pelmora {

namespace {

bool is_ascii_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

// Calls f(word) for every maximal run of ASCII letters, digits and underscores; f returns false to stop.
template <class F>
void for_each_word(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && !is_ascii_word_byte(s[i])) ++i;
    const auto start = i;
    while (i < s.size() && is_ascii_word_byte(s[i])) ++i;
    // After trailing punctuation the run is empty, and the length check keeps f from getting an
    // empty word.
    if (i > start && !f(s.substr(start, i - start))) return;
  }
}

std::string upper_word(std::string_view w) {
  std::string out(w);
  for (auto& c : out) c = ascii_upper(c);
  return out;
}

// Punctuation before the word is skipped, so "(select 1)" gives "select". The result is a view
// into `s` and lives no longer than its text.
std::string_view first_word(std::string_view s) {
  std::string_view found;
  for_each_word(s, [&](std::string_view w) {
    found = w;
    return false;
  });
  return found;
}

}  // namespace

std::string_view strip_leading_comments(std::string_view s) {
  while (true) {
    s.remove_prefix(leading_whitespace_bytes(s));
    // Both comment openers are two characters long, so a shorter rest cannot begin one.
    if (s.size() < 2) return s;
    if (s[0] == '-' && s[1] == '-') {
      const auto end = s.find_first_of("\n\r");  // where the server ends a line comment
      if (end == std::string_view::npos) return {};
      s.remove_prefix(end + 1);
      continue;
    }
    if (s[0] == '/' && s[1] == '*') {
      std::size_t depth = 1;
      std::size_t j = 2;
      while (depth > 0 && j + 1 < s.size()) {
        if (s[j] == '/' && s[j + 1] == '*') {
          ++depth;
          j += 2;
        } else if (s[j] == '*' && s[j + 1] == '/') {
          --depth;
          j += 2;
        } else {
          ++j;
        }
      }
      if (depth > 0) return {};
      s.remove_prefix(j);
      continue;
    }
    return s;
  }
}

std::string statement_kind(std::string_view text) {
  std::vector<std::string_view> words;
  for_each_word(strip_leading_comments(text), [&](std::string_view w) {
    words.push_back(w);
    return true;
  });
  if (words.empty()) return {};
  auto first = upper_word(words[0]);
  if (first != "CREATE" && first != "ALTER" && first != "DROP") return first;
  // For "CREATE OR REPLACE FUNCTION f", k passes OR and REPLACE and stops at FUNCTION. Past the
  // last word word_at gives an empty string, which matches no modifier and so ends the loop.
  std::size_t k = 1;
  const auto word_at = [&](std::size_t i) { return i < words.size() ? upper_word(words[i]) : std::string(); };
  std::string object;
  while (true) {
    auto current = word_at(k);
    if (current == "MATERIALIZED") {
      object = "MATERIALIZED " + word_at(k + 1);
      break;
    }
    if (current == "OR" || current == "REPLACE" || current == "TEMP" || current == "TEMPORARY" || current == "UNIQUE" ||
        current == "UNLOGGED") {
      ++k;
      continue;
    }
    object = std::move(current);
    break;
  }
  return first + " " + object;
}

bool has_sql_word(std::string_view text, std::string_view word) {
  std::string unquoted;
  unquoted.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A doubled quote needs no case of its own: 'it''s' is cut as two quoted parts side by side.
    // After a quote that never closes, the rest of the text is dropped.
    if (c == '\'' || c == '"') {
      const auto close = text.find(c, i + 1);
      if (close == std::string_view::npos) break;
      i = close;
      continue;
    }
    unquoted += c;
  }
  bool found = false;
  for_each_word(unquoted, [&](std::string_view w) {
    found = w == word;
    return !found;
  });
  return found;
}

bool fetches_with_cursor(std::string_view text) {
  const auto lowered = ascii_lowercase(strip_leading_comments(text));
  // `first` points into `lowered`, which therefore has to be a named string and not a temporary.
  const auto first = first_word(lowered);
  if (first == "select" || first == "values" || first == "table") return !has_sql_word(lowered, "into");
  // The main command of a WITH query can stand far from its start, so the whole text is searched.
  // Whole words are compared: a column updated_at does not count as update.
  if (first == "with") {
    for (const std::string_view k : {"insert", "update", "delete", "merge", "into"})
      if (has_sql_word(lowered, k)) return false;
    return true;
  }
  return false;
}

bool copies_to_client(std::string_view text) {
  const auto lowered = ascii_lowercase(strip_leading_comments(text));
  if (!lowered.starts_with("copy")) return false;
  return lowered.find("stdin") != std::string::npos || lowered.find("stdout") != std::string::npos;
}

// Compares exactly, in upper case. PREPARE stands for PREPARE TRANSACTION and for a prepared
// statement alike, since the kind holds only the first word.
bool is_transaction_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 9> kinds = {"BEGIN",    "START",     "END",     "ABORT",  "COMMIT",
                                                            "ROLLBACK", "SAVEPOINT", "RELEASE", "PREPARE"};
  for (const auto k : kinds)
    if (kind == k) return true;
  return false;
}

}  // namespace pelmora
