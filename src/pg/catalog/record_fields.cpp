/*
 * Gives typed access to the members of one JSON record by their index in a list of names,
 * whichever of its two shapes the record has. The constructor rejects other shapes, get() finds a
 * member, and the typed readers go through it directly or by way of required(). The object keeps a
 * reference to the JSON value and views of the names, so both must outlive it.
 */
#include "pg/catalog/record_fields.hpp"

#include <fmt/format.h>

namespace pelmora {

RecordFields::RecordFields(const json::Json& value, std::string_view record,
                           std::initializer_list<std::string_view> names)
    : value_(value), names_(names) {
  if (value.is_array()) {
    // Only a longer array is refused. A shorter one passes and its tail reads as absent: with two
    // elements for three names, get(2) gives nullptr.
    if (value.size() > names_.size())
      json::invalid_length(value.size(), fmt::format("struct {} with {} elements", record, names_.size()));
  } else if (!value.is_object()) {
    json::invalid_type(value, fmt::format("struct {}", record));
  }
}

const json::Json* RecordFields::get(std::size_t i) const {
  if (value_.is_array()) return i < value_.size() ? &value_[i] : nullptr;
  auto it = value_.find(std::string(names_[i]));
  return it == value_.end() ? nullptr : &*it;
}

const json::Json& RecordFields::required(std::size_t i) const {
  const auto* v = get(i);
  // missing_field must not return, since v is dereferenced next. A member present as null is not
  // missing here and goes on to the value reader.
  if (v == nullptr) json::missing_field(names_[i]);
  return *v;
}

std::string RecordFields::text(std::size_t i) const { return json::read_string(required(i)); }

std::optional<std::string> RecordFields::opt_text(std::size_t i) const {
  const auto* v = get(i);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return json::read_string(*v);
}

std::string RecordFields::text_or_empty(std::size_t i) const { return opt_text(i).value_or(""); }

std::int64_t RecordFields::i64(std::size_t i) const { return json::read_i64(required(i)); }
std::int32_t RecordFields::i32(std::size_t i) const { return json::read_i32(required(i)); }

std::optional<std::int64_t> RecordFields::opt_i64(std::size_t i) const {
  const auto* v = get(i);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return json::read_i64(*v);
}

bool RecordFields::flag(std::size_t i) const { return json::read_bool(required(i)); }

bool RecordFields::flag_or(std::size_t i, bool fallback) const {
  const auto* v = get(i);
  if (v == nullptr || v->is_null()) return fallback;
  return json::read_bool(*v);
}

std::vector<std::string> RecordFields::texts(std::size_t i) const { return json::read_string_list(required(i)); }

std::optional<std::vector<std::string>> RecordFields::opt_texts(std::size_t i) const {
  const auto* v = get(i);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return json::read_string_list(*v);
}

std::vector<std::string> RecordFields::texts_or_empty(std::size_t i) const {
  return opt_texts(i).value_or(std::vector<std::string>{});
}

json::Json::object_t& fresh_object(json::Json& j, std::size_t members) {
  j = json::Json::object();
  // The reference points into j, so it holds only until j is assigned again.
  auto& object = j.get_ref<json::Json::object_t&>();
  object.reserve(members);
  return object;
}

}  // namespace pelmora
