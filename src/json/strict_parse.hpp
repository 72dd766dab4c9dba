#pragma once
// Parsing for files whose records must refuse a member given twice: nlohmann keeps only one of two equal
// keys, so the text is scanned once more for them. The scan also remembers where each element of a
// top-level array ends, so that a record's reader can say where the faulty element stands.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.hpp"

namespace pelmora::json {

struct CheckedText {
  Json value;
  // For a top-level array: the byte offset of the last character of each element, in order.
  std::vector<std::size_t> element_ends;
};

// Parses a whole text as one JSON value (only white space may follow). Syntax faults and a member given
// twice in one object throw ReadError: "duplicate field `{}` at line {} column {}".
CheckedText parse_text_checked(std::string_view text);

// The same value or error as parse_text_checked, in one pass, for texts whose element ends are not
// needed (the usual case is a correct text).
Json parse_text_strict(std::string_view text);

// A member given twice in one object: the keys of the members that lead from the root to that object
// (array elements add no key), and the member's own key.
struct DuplicateMember {
  std::vector<std::string> path;
  std::string key;
};
struct NotedText {  // NOLINT(bugprone-exception-escape): see ExplainResult
  Json value;       // of a member given twice, the last one
  std::vector<DuplicateMember> duplicates;
};

// Parses like parse_text and lists every member given twice, for messages whose readers refuse them
// where a record reads them but not in members nobody reads.
NotedText parse_text_noting_duplicates(std::string_view text);

// " at line {} column {}" for the character at `offset` (lines and columns count from 1).
std::string position_suffix(std::string_view text, std::size_t offset);

}  // namespace pelmora::json
