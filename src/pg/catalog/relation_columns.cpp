/*
 * Asks the catalog for a relation's columns as one JSON array and reads it into ResultColumn
 * records.
 */
#include "pg/catalog/relation_columns.hpp"

#include <fmt/format.h>

#include "pg/catalog/catalog_json.hpp"
#include "pg/mod/quoting.hpp"

namespace pelmora {

namespace {
std::vector<ResultColumn> read_columns(const json::Json& v) { return json::read_list(v, &read_result_column); }
}  // namespace

// An unknown name makes the sub-select NULL, so no attribute matches, and coalesce turns the NULL
// of json_agg into an empty array. A positive attnum leaves out system columns. The int8 cast
// makes typeOid a JSON number; a plain oid would come out as a quoted string.
std::string table_columns_sql(std::string_view schema, std::string_view table) {
  return fmt::format(
      "SELECT coalesce(json_agg(json_build_object(\n"
      "    'name', a.attname, 'typeName', format_type(a.atttypid, a.atttypmod), 'typeOid', a.atttypid::int8)\n"
      "    ORDER BY a.attnum), '[]')\n"
      "  FROM pg_attribute a\n"
      "  WHERE a.attrelid = (SELECT c.oid FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
      "    WHERE n.nspname = {} AND c.relname = {})\n"
      "    AND a.attnum > 0 AND NOT a.attisdropped",
      dollar_quote(schema), dollar_quote(table));
}

Task<Result<std::vector<ResultColumn>>> query_table_columns(PgClient& client, std::string schema, std::string table) {
  auto answer =
      co_await query_catalog_json<std::vector<ResultColumn>>(client, table_columns_sql(schema, table), &read_columns);
  if (!answer.ok()) co_return answer.take_error();
  co_return std::move(answer).value().value_or(std::vector<ResultColumn>{});
}

}  // namespace pelmora
