#pragma once
// Reading a unit enumeration: its plain string, or an object whose single member is named by the value
// and is null.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "json/read.hpp"

namespace pelmora::json {

template <class E, std::size_t N>
E read_unit_enum(const Json& v, std::string_view enum_name, const std::pair<std::string_view, E> (&values)[N]) {
  std::vector<std::string_view> names;
  for (const auto& [name, value] : values) names.push_back(name);
  auto find = [&](const std::string& text) {
    for (const auto& [name, value] : values)
      if (name == text) return value;
    unknown_variant(text, names);
  };
  if (v.is_string()) return find(v.get<std::string>());
  if (v.is_object()) {
    if (v.size() != 1) invalid_length(v.size(), "map containing 1 entry");
    const auto member = v.begin();
    const std::string& key = member.key();
    const Json& inner = member.value();
    const E value = find(key);
    if (!inner.is_null()) invalid_type(inner, "unit variant");
    return value;
  }
  invalid_type(v, fmt::format("enum {}", enum_name));
}

}  // namespace pelmora::json
