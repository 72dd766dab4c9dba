#pragma once
// The listings behind the Explorer: databases of the server, schemas of a database, objects of a schema.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "json/read.hpp"
#include "pg/connect/pg_client.hpp"

namespace pelmora {

struct DatabaseInfo {
  std::string name;
  std::optional<std::int64_t> size_bytes;
  std::optional<std::string> owner;
  std::optional<std::string> encoding;
  std::optional<std::string> comment;
};

struct SchemaInfo {
  std::string name;
  std::optional<std::string> owner;
  bool system = false;
  std::optional<std::string> comment;
};

struct RelationEntry {
  std::string name;
  std::string kind;
  std::optional<std::int64_t> row_estimate;
  std::optional<std::string> comment;
};

struct FunctionEntry {
  std::string name;
  std::string args;
  std::string kind;
  std::optional<std::string> returns;
  std::int64_t oid = 0;
};

struct TypeEntry {
  std::string name;
  std::string kind;
};

struct SchemaObjects {
  std::vector<RelationEntry> tables;
  std::vector<RelationEntry> views;
  std::vector<RelationEntry> materialized_views;
  std::vector<RelationEntry> sequences;
  std::vector<FunctionEntry> functions;
  std::vector<TypeEntry> types;
};

void to_json(json::Json& j, const DatabaseInfo& v);
void to_json(json::Json& j, const SchemaInfo& v);
void to_json(json::Json& j, const RelationEntry& v);
void to_json(json::Json& j, const FunctionEntry& v);
void to_json(json::Json& j, const TypeEntry& v);
void to_json(json::Json& j, const SchemaObjects& v);

std::string databases_sql();
// `graph_filter`: the text that also marks the graph extension's schemas as system schemas, or empty.
std::string schemas_sql(std::string_view graph_filter);
std::string schema_objects_sql(std::string_view schema);

// The filter that marks AGE's catalog schema and every graph's schema as system schemas.
inline constexpr std::string_view kGraphSchemaFilter =
    "OR n.nspname = 'ag_catalog' OR n.oid IN (SELECT namespace::oid FROM ag_catalog.ag_graph)";

Task<Result<std::vector<DatabaseInfo>>> list_databases_catalog(PgClient& client);
// Runs the graph-extension probe first; a failed probe counts as "not installed".
Task<Result<std::vector<SchemaInfo>>> list_schemas_catalog(PgClient& client);
// NotFound "schema {}" when the schema does not exist.
Task<Result<SchemaObjects>> list_schema_objects_catalog(PgClient& client, std::string schema);

}  // namespace pelmora
