/*
 * Turns parsed JSON into typed values and reports every mismatch by throwing ReadError with a
 * uniformly worded message. The scalar readers check the stored kind first and then the range,
 * without converting between kinds. Text enters through parse_text, which limits nesting before
 * parsing and restates syntax errors with line and column. Record then gives access to the members
 * of an object, leaving their types to the scalar readers.
 */
#include "json/read.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "json/strict_parse.hpp"

namespace pelmora::json {

namespace {
std::string escape_debug(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{{{:x}}}", static_cast<int>(c));
        else out += c;
    }
  }
  return out + "\"";
}

std::string float_text(double d) {
  // Whole numbers keep one decimal, so 5.0 shows as "5.0" and is not mistaken for the integer 5.
  // From 1e16 on, the general format avoids long runs of digits.
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) return fmt::format("{:.1f}", d);
  return fmt::format("{}", d);
}
}  // namespace

std::string unexpected_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string: return fmt::format("string {}", escape_debug(v.get<std::string>()));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unknown value";
  }
}

std::string kind_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// For a value of the wrong kind; invalid_value is for the right kind outside the accepted range.
void invalid_type(const Json& v, std::string_view expected) {
  throw ReadError(fmt::format("invalid type: {}, expected {}", unexpected_text(v), expected));
}
void invalid_value(const Json& v, std::string_view expected) {
  throw ReadError(fmt::format("invalid value: {}, expected {}", unexpected_text(v), expected));
}
void invalid_length(std::size_t length, std::string_view expected) {
  throw ReadError(fmt::format("invalid length {}, expected {}", length, expected));
}
void missing_field(std::string_view name) { throw ReadError(fmt::format("missing field `{}`", name)); }
void duplicate_field(std::string_view name) { throw ReadError(fmt::format("duplicate field `{}`", name)); }
void unknown_variant(std::string_view name, const std::vector<std::string_view>& expected) {
  std::string list;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Only the last name is joined with "or": three names give `a`, `b` or `c`.
    if (i > 0) list += i + 1 == expected.size() ? " or " : ", ";
    list += fmt::format("`{}`", expected[i]);
  }
  throw ReadError(
      fmt::format("unknown variant `{}`, expected {}{}", name, expected.size() == 1 ? "" : "one of ", list));
}

std::string read_string(const Json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

bool read_bool(const Json& v) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.get<bool>();
}

namespace {
template <class T>
T read_unsigned(const Json& v, std::string_view name) {
  // This test must come first: is_number_integer is also true for unsigned values, and reading one
  // above the int64 maximum as signed would change it. A float such as 5.0 matches neither branch
  // and is an invalid type. For u16, 70000 exceeds 65535 and is an invalid value.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > std::numeric_limits<T>::max()) invalid_value(v, name);
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    // The sign is tested before the cast, since a negative number cast to unsigned would become a
    // huge one.
    if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) invalid_value(v, name);
    return static_cast<T>(i);
  }
  invalid_type(v, name);
}
template <class T>
T read_signed(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // The limit is cast to unsigned so that both sides compare without a sign change: for i32,
    // 2147483648 is one above the maximum and is refused.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) invalid_value(v, name);
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) invalid_value(v, name);
    return static_cast<T>(i);
  }
  invalid_type(v, name);
}
}  // namespace

std::uint64_t read_u64(const Json& v) { return read_unsigned<std::uint64_t>(v, "u64"); }
std::uint32_t read_u32(const Json& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
std::uint16_t read_u16(const Json& v) { return read_unsigned<std::uint16_t>(v, "u16"); }
std::int64_t read_i64(const Json& v) { return read_signed<std::int64_t>(v, "i64"); }
std::int32_t read_i32(const Json& v) { return read_signed<std::int32_t>(v, "i32"); }

std::vector<std::string> read_string_list(const Json& v) {
  if (!v.is_array()) invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  // One element that is not a string throws, so no partial list is returned.
  for (const auto& e : v) out.push_back(read_string(e));
  return out;
}

// A flat scan with a counter, so its own stack use does not grow with the input. It does not match
// bracket kinds; that is left to the parser.
void check_nesting(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skipping the character after a backslash keeps an escaped quote from ending the string,
      // which would make later brackets inside it count.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Exactly max_depth open levels pass; the bracket that opens one more is the position
      // reported.
      if (++depth > max_depth) {
        throw ReadError(fmt::format("nested too deeply: more than {} levels of arrays and objects{}", max_depth,
                                    position_suffix(text, i)));
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth test above keeps a stray closing bracket from wrapping the unsigned counter.
      --depth;
    }
  }
}

Json parse_text(std::string_view text, std::size_t max_depth) {
  check_nesting(text, max_depth);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    // Report where the reader stopped as line and column, as the files' users see them.
    std::size_t line = 1, column = 0;
    // The parser's byte position counts from 1, so one is taken off to get the offset of the
    // offending character, capped at the text's length.
    const std::size_t stop = std::min<std::size_t>(e.byte == 0 ? 0 : e.byte - 1, text.size());
    for (std::size_t i = 0; i < stop; ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    // Trailing white space counts as the end, so a text cut off before a final newline is reported
    // as ended early.
    const bool at_end = stop >= text.size() || text.find_first_not_of(" \t\r\n", stop) == std::string_view::npos;
    const char* what = at_end ? "EOF while parsing a value" : "expected value";
    if (!at_end) {
      // Trailing text after a complete value.
      try {
        const auto prefix = Json::parse(text.substr(0, stop));
        (void)prefix;
        what = "trailing characters";
        ++column;
      } catch (...) {
        ++column;
      }
    }
    throw ReadError(fmt::format("{} at line {} column {}", what, line, column));
  }
}

// Only a reference is kept, so the JSON value must outlive the Record and any pointer or reference
// obtained from it.
Record::Record(const Json& value, std::string_view record_name) : value_(value) {
  if (!value.is_object()) invalid_type(value, fmt::format("struct {}", record_name));
}

// Returns nullptr only for an absent member; one that holds null gives a pointer to that null, so
// required accepts it.
const Json* Record::find(std::string_view name) const {
  auto it = value_.find(std::string(name));
  return it == value_.end() ? nullptr : &*it;
}

const Json& Record::required(std::string_view name) const {
  const Json* v = find(name);
  if (v == nullptr) missing_field(name);
  return *v;
}

std::optional<std::string> Record::opt_string(std::string_view name) const {
  const Json* v = find(name);
  // Only absence and null mean no value; an empty string is returned as a string, and other kinds
  // throw.
  if (v == nullptr || v->is_null()) return std::nullopt;
  return read_string(*v);
}

}  // namespace pelmora::json
