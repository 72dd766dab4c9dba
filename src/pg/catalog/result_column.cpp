/*
 * Writes a result column as a JSON object and reads it back; the reader's indexes follow its name
 * list, so the two must change together.
 */
#include "pg/catalog/result_column.hpp"

#include "pg/catalog/record_fields.hpp"

namespace pelmora {

void to_json(json::Json& j, const ResultColumn& c) {
  j = json::Json::object();
  j["name"] = c.name;
  j["typeName"] = c.type_name;
  j["typeOid"] = c.type_oid;
}

ResultColumn read_result_column(const json::Json& v) {
  RecordFields f(v, "ResultColumn", {"name", "typeName", "typeOid"});
  return ResultColumn{f.text(0), f.text(1), json::read_u32(f.required(2))};
}

}  // namespace pelmora
