#pragma once
// The catalog commands behind the Explorer, the inspector, diagrams and graphs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/result.hpp"
#include "pg/catalog/listings.hpp"
#include "pg/catalog/schema_diagram.hpp"
#include "pg/catalog/table_info.hpp"
#include "pg/graph/graph_catalog.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

struct AppState;

Task<Result<std::vector<DatabaseInfo>>> list_databases(AppState& state, std::string session_id);
Task<Result<std::vector<SchemaInfo>>> list_schemas(AppState& state, std::string session_id, std::string database);
Task<Result<SchemaObjects>> list_schema_objects(AppState& state, std::string session_id, std::string database,
                                                std::string schema);
Task<Result<TableInfo>> describe_table(AppState& state, std::string session_id, std::string database,
                                       std::string schema, std::string table);
Task<Result<SchemaDiagram>> schema_diagram(AppState& state, std::string session_id, std::string database,
                                           std::string schema);
Task<Result<std::string>> object_definition(AppState& state, std::string session_id, std::string database,
                                            std::string schema, std::string name, std::string kind,
                                            std::optional<std::int64_t> function_oid);
Task<Result<GraphCatalog>> graph_catalog(AppState& state, std::string session_id, std::string database);
Task<Result<std::vector<std::string>>> graph_label_properties(AppState& state, std::string session_id,
                                                              std::string database, std::string graph,
                                                              std::string label);

}  // namespace pelmora
