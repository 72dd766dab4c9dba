#pragma once
// Typed reading of JSON values with the reader messages the page and the files rely on:
// "invalid type: integer `5`, expected a string", "missing field `id`", "duplicate field `id`", ...
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelmora::json {

using Json = nlohmann::ordered_json;

// A value that does not read as the wanted type; what() is the reader's message.
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a value shows in a reader message: "integer `5`", "string \"a\"", "null", "sequence", "map", ...
std::string unexpected_text(const Json& value);
// The kind of a value without the value itself ("integer", "string", ...), for messages about members
// that may hold secrets or anything else the user typed.
std::string kind_text(const Json& value);
[[noreturn]] void invalid_type(const Json& value, std::string_view expected);
[[noreturn]] void invalid_value(const Json& value, std::string_view expected);
[[noreturn]] void invalid_length(std::size_t length, std::string_view expected);
[[noreturn]] void missing_field(std::string_view name);
[[noreturn]] void duplicate_field(std::string_view name);
[[noreturn]] void unknown_variant(std::string_view name, const std::vector<std::string_view>& expected);

std::string read_string(const Json& v);
bool read_bool(const Json& v);
std::uint64_t read_u64(const Json& v);
std::int64_t read_i64(const Json& v);
std::uint32_t read_u32(const Json& v);
std::int32_t read_i32(const Json& v);
std::uint16_t read_u16(const Json& v);
std::vector<std::string> read_string_list(const Json& v);

// Reads a JSON array with `reader` for each element.
template <class T>
std::vector<T> read_list(const Json& v, T (*reader)(const Json&)) {
  if (!v.is_array()) invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(reader(e));
  return out;
}

// The deepest nesting of arrays and objects any JSON the program reads may have. Deeper texts are refused
// before they are parsed, so no reader, copy or writer ever recurses further.
inline constexpr std::size_t kMaxJsonDepth = 128;
// The server's own JSON (an EXPLAIN plan nests two levels per plan node) may go deeper.
inline constexpr std::size_t kMaxServerJsonDepth = 1000;

// Throws ReadError "nested too deeply: more than 128 levels of arrays and objects at line {} column {}" when
// the text opens more than kMaxJsonDepth arrays and objects at once (outside strings).
void check_nesting(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Parses a whole text as one JSON value (only white space may follow); the message names line and column.
// Of a member given twice the last one counts.
Json parse_text(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Reads the members of a record. Duplicate members are refused; members no reader asks for are skipped.
// Parsing with nlohmann keeps only the last of duplicate members, so records that must refuse duplicates are
// parsed with parse_text_checked, which remembers them.
class Record {
 public:
  Record(const Json& value, std::string_view record_name);
  const Json* find(std::string_view name) const;
  const Json& required(std::string_view name) const;                   // missing field `{}`
  std::optional<std::string> opt_string(std::string_view name) const;  // absent or null: none

 private:
  const Json& value_;
};

}  // namespace pelmora::json

namespace pelmora {

// How a JSON value becomes a typed value. Records provide `T read_json(const json::Json&, Tag<T>)` next
// to their type; argument lists and records find them by argument-dependent lookup.
template <class T>
struct Tag {};
inline std::string read_json(const json::Json& v, Tag<std::string>) { return json::read_string(v); }
inline bool read_json(const json::Json& v, Tag<bool>) { return json::read_bool(v); }
inline std::uint64_t read_json(const json::Json& v, Tag<std::uint64_t>) { return json::read_u64(v); }
inline std::int64_t read_json(const json::Json& v, Tag<std::int64_t>) { return json::read_i64(v); }
inline std::int32_t read_json(const json::Json& v, Tag<std::int32_t>) { return json::read_i32(v); }
inline std::uint32_t read_json(const json::Json& v, Tag<std::uint32_t>) { return json::read_u32(v); }
inline json::Json read_json(const json::Json& v, Tag<json::Json>) { return v; }
inline std::vector<std::string> read_json(const json::Json& v, Tag<std::vector<std::string>>) {
  return json::read_string_list(v);
}

// One member of an argument or record struct: its JSON name and where it goes. A struct lists its members
// once, in reading order, in `static constexpr auto fields()`.
template <class S, class M>
struct Field {
  std::string_view key;
  M S::*member;
};
template <class S, class M>
constexpr Field<S, M> field(std::string_view key, M S::*member) {
  return Field<S, M>{key, member};
}

}  // namespace pelmora
