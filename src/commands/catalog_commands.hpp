/*
 * Declares the catalog commands with the structs their arguments are read into. Each fields() ties
 * a JSON key to a member, and the dispatcher fills the members in that order before the command
 * starts. The commands are coroutines that take these structs by value, so the strings stay valid
 * across suspension; AppState is taken by reference and must outlive the task.
 */
#pragma once
// The catalog commands behind the Explorer, the inspector, diagrams and graphs.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "commands/common_args.hpp"
#include "error/result.hpp"
#include "json/read.hpp"
#include "pg/catalog/listings.hpp"
#include "pg/catalog/schema_diagram.hpp"
#include "pg/catalog/table_info.hpp"
#include "pg/graph/graph_catalog.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

struct AppState;

struct SchemaArgs {
  std::string session_id;
  std::string database;
  std::string schema;
  // The order decides which error is reported: a payload without "sessionId" and "schema" is
  // refused for "sessionId", and "schema" is never looked at.
  static constexpr auto fields() {
    return std::tuple{field("sessionId", &SchemaArgs::session_id), field("database", &SchemaArgs::database),
                      field("schema", &SchemaArgs::schema)};
  }
};
struct TableArgs {
  std::string session_id;
  std::string database;
  std::string schema;
  std::string table;
  static constexpr auto fields() {
    return std::tuple{field("sessionId", &TableArgs::session_id), field("database", &TableArgs::database),
                      field("schema", &TableArgs::schema), field("table", &TableArgs::table)};
  }
};
struct ObjectDefinitionArgs {
  std::string session_id;
  std::string database;
  std::string schema;
  std::string name;
  std::string kind;
  // Optional, so a missing or null "functionOid" reads as none, while a missing "kind" refuses the
  // call. PostgreSQL oids are unsigned 32-bit and reach 4294967295, which a signed 32-bit integer
  // could not hold.
  std::optional<std::int64_t> function_oid;
  static constexpr auto fields() {
    using A = ObjectDefinitionArgs;
    return std::tuple{field("sessionId", &A::session_id),
                      field("database", &A::database),
                      field("schema", &A::schema),
                      field("name", &A::name),
                      field("kind", &A::kind),
                      field("functionOid", &A::function_oid)};
  }
};
struct GraphLabelArgs {
  std::string session_id;
  std::string database;
  std::string graph;
  std::string label;
  static constexpr auto fields() {
    using A = GraphLabelArgs;
    return std::tuple{field("sessionId", &A::session_id), field("database", &A::database), field("graph", &A::graph),
                      field("label", &A::label)};
  }
};

// Needs only the session, unlike the other commands here, whose arguments also name a database.
Task<Result<std::vector<DatabaseInfo>>> list_databases(AppState& state, SessionArgs args);
Task<Result<std::vector<SchemaInfo>>> list_schemas(AppState& state, DatabaseArgs args);
Task<Result<SchemaObjects>> list_schema_objects(AppState& state, SchemaArgs args);
Task<Result<TableInfo>> describe_table(AppState& state, TableArgs args);
Task<Result<SchemaDiagram>> schema_diagram(AppState& state, SchemaArgs args);
Task<Result<std::string>> object_definition(AppState& state, ObjectDefinitionArgs args);
Task<Result<GraphCatalog>> graph_catalog(AppState& state, DatabaseArgs args);
Task<Result<std::vector<std::string>>> graph_label_properties(AppState& state, GraphLabelArgs args);

}  // namespace pelmora
