#pragma once
// Writing JSON text straight into a string, for answers too large to build as a tree first. The text is
// byte for byte what the tree's `dump_text` writes: no spaces, members in the order written, strings
// escaped alike and invalid UTF-8 replaced alike.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/read.hpp"

namespace pelmora::json {

// The compact text of a tree, invalid UTF-8 in its strings replaced by U+FFFD: what goes to the page.
std::string dump_text(const Json& value);
// The same, appended to `out`.
void write_tree(std::string& out, const Json& value);

// A string, quoted: `"` and `\` escaped, \b \f \n \r \t by name, other control characters as \u00XX,
// everything else as it is, each invalid UTF-8 sequence as one U+FFFD.
void write_string(std::string& out, std::string_view text);
void write_number(std::string& out, std::uint64_t value);
inline void write_bool(std::string& out, bool value) { out.append(value ? "true" : "false"); }
inline void write_null(std::string& out) { out.append("null"); }

// A string, or null for none.
inline void write_string_or_null(std::string& out, const std::optional<std::string>& text) {
  if (text) write_string(out, *text);
  else write_null(out);
}

// An object written member by member: `key` writes the separator and the member's name, and the caller
// writes its value next.
class ObjectText {
 public:
  explicit ObjectText(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectText(const ObjectText&) = delete;
  ObjectText& operator=(const ObjectText&) = delete;
  ~ObjectText() = default;

  std::string& key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    write_string(out_, name);
    out_.push_back(':');
    return out_;
  }
  void close() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool first_ = true;
};

// An array of `items`, each written by `write(out, item)`.
template <class Items, class Write>
void write_array(std::string& out, const Items& items, Write write) {
  out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(',');
    first = false;
    write(out, item);
  }
  out.push_back(']');
}

}  // namespace pelmora::json
