/*
 * Reads a schema's tables and foreign keys with a single query and turns the answer into a
 * SchemaDiagram, which the to_json overloads write out under the same member names. The query
 * builds nested JSON and the readers mirror that nesting: the diagram reader calls the table and
 * key readers, and the table reader calls the column reader. A renamed member must change in the
 * SQL, the reader and the writer together.
 */
#include "pg/catalog/schema_diagram.hpp"

#include <fmt/format.h>

#include "pg/catalog/catalog_json.hpp"
#include "pg/catalog/record_fields.hpp"
#include "pg/mod/quoting.hpp"

namespace pelmora {

using json::Json;

void to_json(Json& j, const DiagramColumn& v) {
  j = Json::object();
  j["name"] = v.name;
  j["type"] = v.type;
  j["notNull"] = v.not_null;
  j["pk"] = v.pk;
  j["fk"] = v.fk;
}

void to_json(Json& j, const DiagramTable& v) {
  j = Json::object();
  j["name"] = v.name;
  j["kind"] = v.kind;
  j["rowEstimate"] = or_null(v.row_estimate);
  // The elements are converted by the DiagramColumn overload, found through their namespace, so it
  // must stay in pelmora.
  j["columns"] = v.columns;
}

void to_json(Json& j, const DiagramForeignKey& v) {
  j = Json::object();
  j["name"] = v.name;
  j["table"] = v.table;
  j["columns"] = v.columns;
  j["refSchema"] = v.ref_schema;
  j["refTable"] = v.ref_table;
  j["refColumns"] = v.ref_columns;
}

void to_json(Json& j, const SchemaDiagram& v) {
  j = Json::object();
  j["tables"] = v.tables;
  j["foreignKeys"] = v.foreign_keys;
}

namespace {

DiagramColumn read_column(const Json& v) {
  RecordFields f(v, "DiagramColumn", {"name", "type", "notNull", "pk", "fk"});
  return DiagramColumn{f.text(0), f.text(1), f.flag(2), f.flag(3), f.flag(4)};
}
DiagramTable read_table(const Json& v) {
  RecordFields f(v, "DiagramTable", {"name", "kind", "rowEstimate", "columns"});
  return DiagramTable{f.text(0), f.text(1), f.opt_i64(2), f.list(3, &read_column)};
}
DiagramForeignKey read_foreign_key(const Json& v) {
  RecordFields f(v, "DiagramForeignKey", {"name", "table", "columns", "refSchema", "refTable", "refColumns"});
  // Filled by position: neighbouring fields share a type, so reordering the struct would swap
  // values without a compile error.
  return DiagramForeignKey{f.text(0), f.text(1), f.texts(2), f.text(3), f.text(4), f.texts(5)};
}
SchemaDiagram read_diagram(const Json& v) {
  RecordFields f(v, "SchemaDiagram", {"tables", "foreignKeys"});
  return SchemaDiagram{f.list(0, &read_table), f.list(1, &read_foreign_key)};
}

// Both arguments are pasted in as SQL expressions without quoting, so pass column references, not
// names from outside. WITH ORDINALITY keeps the key's own order: for keys {3,1}, with column 1
// named a and column 3 named c, the result is ["c","a"]. Referencing and referenced columns can
// therefore be paired by index.
std::string key_names(std::string_view keys, std::string_view relation) {
  return fmt::format(
      "(SELECT json_agg(a.attname ORDER BY k.o)\n"
      "        FROM unnest({}) WITH ORDINALITY k(n, o)\n"
      "        JOIN pg_attribute a ON a.attrelid = {} AND a.attnum = k.n)",
      keys, relation);
}

}  // namespace

// Partitions are left out, and their partitioned parent stands for them. conparentid = 0 also
// drops constraints the server derives from a declared key, for instance one for each partition of
// a referenced table. A negative reltuples marks a table never vacuumed or analyzed, so it becomes
// null instead of a row count.
std::string schema_diagram_sql(std::string_view schema) {
  return fmt::format(
      "SELECT json_build_object(\n"
      "  'tables', (SELECT coalesce(json_agg(json_build_object(\n"
      "      'name', c.relname, 'kind', c.relkind,\n"
      "      'rowEstimate', CASE WHEN c.reltuples < 0 THEN NULL ELSE c.reltuples::bigint END,\n"
      "      'columns', (SELECT coalesce(json_agg(json_build_object(\n"
      "          'name', a.attname,\n"
      "          'type', format_type(a.atttypid, a.atttypmod),\n"
      "          'notNull', a.attnotnull,\n"
      "          'pk', EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conrelid = c.oid\n"
      "            AND k.contype = 'p' AND a.attnum = ANY (k.conkey)),\n"
      "          'fk', EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conrelid = c.oid\n"
      "            AND k.contype = 'f' AND a.attnum = ANY (k.conkey)))\n"
      "          ORDER BY a.attnum), '[]')\n"
      "        FROM pg_attribute a\n"
      "        WHERE a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped))\n"
      "      ORDER BY c.relname), '[]')\n"
      "    FROM pg_class c\n"
      "    WHERE c.relnamespace = n.oid AND c.relkind IN ('r', 'p', 'f') AND NOT c.relispartition),\n"
      "  'foreignKeys', (SELECT coalesce(json_agg(json_build_object(\n"
      "      'name', con.conname, 'table', c.relname, 'columns', {},\n"
      "      'refSchema', rn.nspname, 'refTable', rc.relname, 'refColumns', {})\n"
      "      ORDER BY c.relname, con.conname), '[]')\n"
      "    FROM pg_constraint con\n"
      "    JOIN pg_class c ON c.oid = con.conrelid\n"
      "    JOIN pg_class rc ON rc.oid = con.confrelid\n"
      "    JOIN pg_namespace rn ON rn.oid = rc.relnamespace\n"
      "    WHERE con.contype = 'f' AND c.relnamespace = n.oid AND NOT c.relispartition\n"
      "      AND con.conparentid = 0)\n"
      ")\n"
      "FROM pg_namespace n WHERE n.nspname = {}",
      key_names("con.conkey", "con.conrelid"), key_names("con.confkey", "con.confrelid"), dollar_quote(schema));
}

Task<Result<SchemaDiagram>> schema_diagram_catalog(PgClient& client, std::string schema) {
  auto answer = co_await query_catalog_json<SchemaDiagram>(client, schema_diagram_sql(schema), &read_diagram);
  if (!answer.ok()) co_return answer.take_error();
  // The query gives a row with two empty arrays even for a schema without tables, so an absent
  // answer stands for a missing schema.
  if (!answer.value()) co_return AppError::not_found(fmt::format("schema {}", schema));
  co_return std::move(*answer.value());
}

}  // namespace pelmora
