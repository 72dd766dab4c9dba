#pragma once
// Reading the members of a catalog record given as a JSON object (by name, unknown members skipped) or
// as an array of its member values in declared order. Optional members read null or absent as none.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.hpp"

namespace pelmora {

class RecordFields {
 public:
  RecordFields(const json::Json& value, std::string_view record, std::initializer_list<std::string_view> names);

  const json::Json* get(std::size_t i) const;  // nullptr when absent
  const json::Json& required(std::size_t i) const;

  std::string text(std::size_t i) const;
  std::optional<std::string> opt_text(std::size_t i) const;
  std::string text_or_empty(std::size_t i) const;
  std::int64_t i64(std::size_t i) const;
  std::int32_t i32(std::size_t i) const;
  std::optional<std::int64_t> opt_i64(std::size_t i) const;
  bool flag(std::size_t i) const;
  bool flag_or(std::size_t i, bool fallback) const;
  std::vector<std::string> texts(std::size_t i) const;
  std::optional<std::vector<std::string>> opt_texts(std::size_t i) const;
  std::vector<std::string> texts_or_empty(std::size_t i) const;

  template <class T>
  std::vector<T> list(std::size_t i, T (*reader)(const json::Json&)) const {
    const auto& v = required(i);
    if (!v.is_array()) json::invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(reader(e));
    return out;
  }

 private:
  const json::Json& value_;
  std::vector<std::string_view> names_;
};

// Makes `j` an empty object with room for `members` members and gives its member list, for writers of
// long lists that append each member once, in order (appending skips the look-up for an equal key).
json::Json::object_t& fresh_object(json::Json& j, std::size_t members);

// Writes an optional value as itself or null.
template <class T>
json::Json or_null(const std::optional<T>& v) {
  return v ? json::Json(*v) : json::Json(nullptr);
}

}  // namespace pelmora
