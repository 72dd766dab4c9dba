/*
 * Lists databases, schemas and the objects of a schema, each with one catalog query that returns a
 * JSON document. A listing function builds the SQL, has query_catalog_json send it and decode the
 * answer with the matching read_ function, and returns plain records. The to_json overloads turn
 * those records back into JSON under the same keys. A key therefore appears in three places, the
 * SQL, the reader's name list and to_json, and renaming it means changing all of them.
 */
#include "pg/catalog/listings.hpp"

#include <fmt/format.h>

#include "pg/catalog/catalog_json.hpp"
#include "pg/catalog/record_fields.hpp"
#include "pg/graph/age_probe.hpp"
#include "pg/mod/quoting.hpp"

namespace pelmora {

using json::Json;

void to_json(Json& j, const DatabaseInfo& v) {
  j = Json::object();
  j["name"] = v.name;
  // The key is written even when the value is absent, so a database whose size could not be read
  // still carries "sizeBytes".
  j["sizeBytes"] = or_null(v.size_bytes);
  j["owner"] = or_null(v.owner);
  j["encoding"] = or_null(v.encoding);
  j["comment"] = or_null(v.comment);
}

void to_json(Json& j, const SchemaInfo& v) {
  j = Json::object();
  j["name"] = v.name;
  j["owner"] = or_null(v.owner);
  j["system"] = v.system;
  j["comment"] = or_null(v.comment);
}

void to_json(Json& j, const RelationEntry& v) {
  // The number passed here equals the count of entries appended below, and the same holds for the
  // function and type entries. Adding a field means raising it as well.
  auto& o = fresh_object(j, 4);
  o.emplace_back("name", v.name);
  o.emplace_back("kind", v.kind);
  o.emplace_back("rowEstimate", or_null(v.row_estimate));
  o.emplace_back("comment", or_null(v.comment));
}

void to_json(Json& j, const FunctionEntry& v) {
  auto& o = fresh_object(j, 5);
  o.emplace_back("name", v.name);
  o.emplace_back("args", v.args);
  o.emplace_back("kind", v.kind);
  o.emplace_back("returns", or_null(v.returns));
  o.emplace_back("oid", v.oid);
}

void to_json(Json& j, const TypeEntry& v) {
  auto& o = fresh_object(j, 2);
  o.emplace_back("name", v.name);
  o.emplace_back("kind", v.kind);
}

void to_json(Json& j, const SchemaObjects& v) {
  j = Json::object();
  // Assigning a vector converts each element through the to_json overload for its type, so the
  // entry formats are defined only once above.
  j["tables"] = v.tables;
  j["views"] = v.views;
  j["materializedViews"] = v.materialized_views;
  j["sequences"] = v.sequences;
  j["functions"] = v.functions;
  j["types"] = v.types;
}

namespace {

DatabaseInfo read_database(const Json& v) {
  // The accessors take positions in this name list: opt_i64(1) reads "sizeBytes". The results then
  // fill the struct in its declaration order, so inserting a name in the middle shifts the later
  // indexes.
  RecordFields f(v, "DatabaseInfo", {"name", "sizeBytes", "owner", "encoding", "comment"});
  return DatabaseInfo{f.text(0), f.opt_i64(1), f.opt_text(2), f.opt_text(3), f.opt_text(4)};
}
std::vector<DatabaseInfo> read_databases(const Json& v) { return json::read_list(v, &read_database); }

SchemaInfo read_schema(const Json& v) {
  RecordFields f(v, "SchemaInfo", {"name", "owner", "system", "comment"});
  return SchemaInfo{f.text(0), f.opt_text(1), f.flag(2), f.opt_text(3)};
}
std::vector<SchemaInfo> read_schemas(const Json& v) { return json::read_list(v, &read_schema); }

RelationEntry read_relation(const Json& v) {
  RecordFields f(v, "RelationEntry", {"name", "kind", "rowEstimate", "comment"});
  return RelationEntry{f.text(0), f.text(1), f.opt_i64(2), f.opt_text(3)};
}
FunctionEntry read_function(const Json& v) {
  RecordFields f(v, "FunctionEntry", {"name", "args", "kind", "returns", "oid"});
  return FunctionEntry{f.text(0), f.text(1), f.text(2), f.opt_text(3), f.i64(4)};
}
TypeEntry read_type(const Json& v) {
  RecordFields f(v, "TypeEntry", {"name", "kind"});
  return TypeEntry{f.text(0), f.text(1)};
}
SchemaObjects read_schema_objects(const Json& v) {
  RecordFields f(v, "SchemaObjects", {"tables", "views", "materializedViews", "sequences", "functions", "types"});
  // The first four lists share one record format and one reader, and only their position tells
  // tables from views. Swapping two of them would still compile.
  return SchemaObjects{f.list(0, &read_relation), f.list(1, &read_relation), f.list(2, &read_relation),
                       f.list(3, &read_relation), f.list(4, &read_function), f.list(5, &read_type)};
}

// Gives a subquery for relations of the listed kinds, where `kinds` is already quoted SQL such as
// "'r', 'p', 'f'". It refers to n.oid and so works only inside a query that names pg_namespace
// `n`. Partitions are left out by relispartition: a table split into twelve partitions appears
// once, as its parent.
std::string relations_of(std::string_view kinds) {
  return fmt::format(
      "(SELECT coalesce(json_agg(json_build_object(\n"
      "      'name', c.relname, 'kind', c.relkind,\n"
      "      'rowEstimate', CASE WHEN c.reltuples < 0 THEN NULL ELSE c.reltuples::bigint END,\n"
      "      'comment', obj_description(c.oid, 'pg_class')) ORDER BY c.relname), '[]')\n"
      "    FROM pg_class c\n"
      "    WHERE c.relnamespace = n.oid AND c.relkind IN ({}) AND NOT c.relispartition)",
      kinds);
}

// Gives a condition that drops objects an extension owns, which pg_depend records with deptype
// 'e'. Testing classid along with objid matters because OIDs are unique only within one catalog.
// `oid` is a column expression of the outer query, such as p.oid.
std::string not_extension_member(std::string_view catalog, std::string_view oid) {
  return fmt::format(
      "NOT EXISTS (SELECT 1 FROM pg_depend dep WHERE dep.classid = '{}'::regclass AND dep.objid = {} AND "
      "dep.deptype = 'e')",
      catalog, oid);
}

}  // namespace

// The size is asked for only where the CONNECT privilege exists, since pg_database_size can raise
// an error without it and fail the whole listing. Aggregating the row `x` turns its column aliases
// into JSON keys, which is why "sizeBytes" is quoted to keep its capital. Templates and databases
// that refuse connections are not listed.
std::string databases_sql() {
  return "SELECT coalesce(json_agg(x ORDER BY x.name), '[]') FROM (\n"
         "  SELECT d.datname AS name,\n"
         "    CASE WHEN has_database_privilege(d.oid, 'CONNECT') THEN pg_database_size(d.oid) END AS \"sizeBytes\",\n"
         "    pg_get_userbyid(d.datdba) AS owner,\n"
         "    pg_encoding_to_char(d.encoding) AS encoding,\n"
         "    shobj_description(d.oid, 'pg_database') AS comment\n"
         "  FROM pg_database d\n"
         "  WHERE d.datallowconn AND NOT d.datistemplate\n"
         ") x";
}

// The filter lands inside the parenthesised OR chain, so it must be empty or begin with OR.
// Sorting by `system` first puts false before true, hence user schemas come ahead of system ones.
// The doubled backslash reaches SQL as \_, a literal underscore: pg_toast matches the pattern
// pg\_% but pgdata does not.
std::string schemas_sql(std::string_view graph_filter) {
  return fmt::format(
      "SELECT coalesce(json_agg(x ORDER BY x.system, x.name), '[]') FROM (\n"
      "  SELECT n.nspname AS name,\n"
      "    pg_get_userbyid(n.nspowner) AS owner,\n"
      "    (n.nspname IN ('pg_catalog', 'information_schema')\n"
      "      OR n.nspname LIKE 'pg\\_%'\n"
      "      OR EXISTS (SELECT 1 FROM pg_depend d\n"
      "        WHERE d.classid = 'pg_namespace'::regclass AND d.objid = n.oid\n"
      "        AND d.deptype = 'e')\n"
      "      {}) AS system,\n"
      "    obj_description(n.oid, 'pg_namespace') AS comment\n"
      "  FROM pg_namespace n\n"
      "  WHERE n.nspname NOT LIKE 'pg\\_toast%' AND n.nspname NOT LIKE 'pg\\_temp\\_%'\n"
      ") x",
      graph_filter);
}

std::string schema_objects_sql(std::string_view schema) {
  // The placeholders are filled by position, so the seven arguments must keep the order of the
  // text. Each table also has a composite type of its own; the relkind check on typrelid hides
  // those and keeps only types created as composite types in their own right. Overloaded functions
  // share a name, so their argument lists settle the order.
  return fmt::format(
      "SELECT json_build_object(\n"
      "  'tables', {},\n"
      "  'views', {},\n"
      "  'materializedViews', {},\n"
      "  'sequences', {},\n"
      "  'functions', (SELECT coalesce(json_agg(json_build_object(\n"
      "      'name', p.proname, 'args', pg_get_function_identity_arguments(p.oid),\n"
      "      'kind', p.prokind, 'returns', pg_get_function_result(p.oid), 'oid', p.oid::int8)\n"
      "      ORDER BY p.proname, pg_get_function_identity_arguments(p.oid)), '[]')\n"
      "    FROM pg_proc p WHERE p.pronamespace = n.oid AND {}),\n"
      "  'types', (SELECT coalesce(json_agg(json_build_object('name', t.typname, 'kind', t.typtype)\n"
      "      ORDER BY t.typname), '[]')\n"
      "    FROM pg_type t\n"
      "    WHERE t.typnamespace = n.oid\n"
      "      AND (t.typtype IN ('e', 'd', 'r')\n"
      "        OR (t.typtype = 'c' AND (SELECT relkind FROM pg_class WHERE oid = t.typrelid) = 'c'))\n"
      "      AND {})\n"
      ")\n"
      "FROM pg_namespace n WHERE n.nspname = {}",
      relations_of("'r', 'p', 'f'"), relations_of("'v'"), relations_of("'m'"), relations_of("'S'"),
      not_extension_member("pg_proc", "p.oid"), not_extension_member("pg_type", "t.oid"), dollar_quote(schema));
}

Task<Result<std::vector<DatabaseInfo>>> list_databases_catalog(PgClient& client) {
  auto answer = co_await query_catalog_json<std::vector<DatabaseInfo>>(client, databases_sql(), &read_databases);
  if (!answer.ok()) co_return answer.take_error();
  // A missing answer counts as an empty list here, because a server listing has no single object
  // that could be reported as not found.
  co_return std::move(answer).value().value_or(std::vector<DatabaseInfo>{});
}

Task<Result<std::vector<SchemaInfo>>> list_schemas_catalog(PgClient& client) {
  // The probe has to come first: kGraphSchemaFilter names ag_catalog.ag_graph, and PostgreSQL
  // rejects the whole statement if that table does not exist. Without the extension an empty
  // filter is spliced in.
  const bool age = co_await age_installed(client);
  auto answer = co_await query_catalog_json<std::vector<SchemaInfo>>(
      client, schemas_sql(age ? kGraphSchemaFilter : std::string_view()), &read_schemas);
  if (!answer.ok()) co_return answer.take_error();
  co_return std::move(answer).value().value_or(std::vector<SchemaInfo>{});
}

Task<Result<SchemaObjects>> list_schema_objects_catalog(PgClient& client, std::string schema) {
  auto answer = co_await query_catalog_json<SchemaObjects>(client, schema_objects_sql(schema), &read_schema_objects);
  if (!answer.ok()) co_return answer.take_error();
  // An existing schema without objects still produces a row with six empty lists. Only a name
  // absent from pg_namespace gives no row and ends here.
  if (!answer.value()) co_return AppError::not_found(fmt::format("schema {}", schema));
  co_return std::move(*answer.value());
}

}  // namespace pelmora
