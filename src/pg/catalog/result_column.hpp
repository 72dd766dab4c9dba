#pragma once
// The column record of query results, browsed pages and exports.
#include <cstdint>
#include <string>

#include "json/read.hpp"

namespace pelmora {

struct ResultColumn {
  std::string name;
  std::string type_name;
  std::uint32_t type_oid = 0;
  friend bool operator==(const ResultColumn&, const ResultColumn&) = default;
};

// {name, typeName, typeOid}
void to_json(json::Json& j, const ResultColumn& c);
ResultColumn read_result_column(const json::Json& v);

}  // namespace pelmora
