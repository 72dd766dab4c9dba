#pragma once
// Rows as the page and the backend exchange them: arrays of cells, each a text or null.
#include <optional>
#include <string>
#include <vector>

#include "json/read.hpp"

namespace pelmora {

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

// Writes the member "rows" of `object`.
void serialize_rows_field(json::Json& object, const std::vector<Row>& rows);
// Reads an array of rows, each an array of strings or nulls.
std::vector<Row> read_json(const json::Json& v, Tag<std::vector<Row>>);

}  // namespace pelmora
