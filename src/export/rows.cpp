/*
 * Converts rows between their in-memory form and JSON arrays of arrays, keeping null cells
 * distinct from empty strings in both directions.
 */
#include "export/rows.hpp"

namespace pelmora {

void serialize_rows_field(json::Json& object, const std::vector<Row>& rows) {
  json::Json out = json::Json::array();
  // The array's own storage is reserved through get_ref, so adding rows does not reallocate it.
  out.get_ref<json::Json::array_t&>().reserve(rows.size());
  for (const auto& row : rows) {
    json::Json r = json::Json::array();
    for (const auto& cell : row) {
      if (cell) r.push_back(*cell);
      else r.push_back(nullptr);
    }
    out.push_back(std::move(r));
  }
  object["rows"] = std::move(out);
}

namespace {
Row read_row(const json::Json& v) {
  if (!v.is_array()) json::invalid_type(v, "a sequence");
  Row row;
  row.reserve(v.size());
  for (const auto& c : v) {
    // Null is tested first because read_string refuses it; numbers and booleans are refused too,
    // not turned into text.
    if (c.is_null()) row.emplace_back(std::nullopt);
    else row.emplace_back(json::read_string(c));
  }
  return row;
}
}  // namespace

std::vector<Row> read_json(const json::Json& v, Tag<std::vector<Row>>) { return json::read_list<Row>(v, &read_row); }

}  // namespace pelmora
