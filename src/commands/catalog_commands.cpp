#include "commands/catalog_commands.hpp"

#include <fmt/format.h>

#include "commands/timed_op.hpp"
#include "pg/catalog/describe_table.hpp"
#include "pg/catalog/object_definition.hpp"

namespace pelmora {

Task<Result<std::vector<DatabaseInfo>>> list_databases(AppState& state, std::string session_id) {
  TimedOp op(OpTarget{"listDatabases", "", std::nullopt});
  auto session = co_await op.begin(state, std::move(session_id));
  if (!session.ok()) co_return session.take_error();
  auto client = co_await client_for_database(*session.value(), session.value()->config->database);
  if (!client.ok()) co_return op.finish<std::vector<DatabaseInfo>>(client.take_error());
  co_return op.finish(co_await list_databases_catalog(*client.value()->client));
}

Task<Result<std::vector<SchemaInfo>>> list_schemas(AppState& state, std::string session_id, std::string database) {
  TimedOp op(OpTarget{"listSchemas", database, std::nullopt});
  auto session = co_await op.begin(state, std::move(session_id));
  if (!session.ok()) co_return session.take_error();
  auto client = co_await client_for_database(*session.value(), database);
  if (!client.ok()) co_return op.finish<std::vector<SchemaInfo>>(client.take_error());
  co_return op.finish(co_await list_schemas_catalog(*client.value()->client));
}

Task<Result<SchemaObjects>> list_schema_objects(AppState& state, std::string session_id, std::string database,
                                                std::string schema) {
  TimedOp op(OpTarget{"listObjects", database, schema});
  auto session = co_await op.begin(state, std::move(session_id));
  if (!session.ok()) co_return session.take_error();
  auto client = co_await client_for_database(*session.value(), database);
  if (!client.ok()) co_return op.finish<SchemaObjects>(client.take_error());
  co_return op.finish(co_await list_schema_objects_catalog(*client.value()->client, std::move(schema)));
}

Task<Result<TableInfo>> describe_table(AppState& state, std::string session_id, std::string database,
                                       std::string schema, std::string table) {
  TimedOp op(OpTarget{"describe", database, fmt::format("{}.{}", schema, table)});
  auto session = co_await op.begin(state, std::move(session_id));
  if (!session.ok()) co_return session.take_error();
  auto client = co_await client_for_database(*session.value(), database);
  if (!client.ok()) co_return op.finish<TableInfo>(client.take_error());
  co_return op.finish(co_await describe_table_catalog(*client.value()->client, std::move(schema), std::move(table)));
}

Task<Result<SchemaDiagram>> schema_diagram(AppState& state, std::string session_id, std::string database,
                                           std::string schema) {
  TimedOp op(OpTarget{"schemaDiagram", database, schema});
  auto session = co_await op.begin(state, std::move(session_id));
  if (!session.ok()) co_return session.take_error();
  auto client = co_await client_for_database(*session.value(), database);
  if (!client.ok()) co_return op.finish<SchemaDiagram>(client.take_error());
  co_return op.finish(co_await schema_diagram_catalog(*client.value()->client, std::move(schema)));
}

Task<Result<std::string>> object_definition(AppState& state, std::string session_id, std::string database,
                                            std::string schema, std::string name, std::string kind,
                                            std::optional<std::int64_t> function_oid) {
  TimedOp op(OpTarget{"definition", database, fmt::format("{}.{}", schema, name)});
  auto session = co_await op.begin(state, std::move(session_id));
  if (!session.ok()) co_return session.take_error();
  auto client = co_await client_for_database(*session.value(), database);
  if (!client.ok()) co_return op.finish<std::string>(client.take_error());
  co_return op.finish(co_await object_definition_catalog(*client.value()->client, std::move(schema), std::move(name),
                                                         std::move(kind), function_oid));
}

Task<Result<GraphCatalog>> graph_catalog(AppState& state, std::string session_id, std::string database) {
  TimedOp op(OpTarget{"graphCatalog", database, std::nullopt});
  auto session = co_await op.begin(state, std::move(session_id));
  if (!session.ok()) co_return session.take_error();
  auto client = co_await client_for_database(*session.value(), database);
  if (!client.ok()) co_return op.finish<GraphCatalog>(client.take_error());
  co_return op.finish(co_await load_graph_catalog(*client.value()->client));
}

Task<Result<std::vector<std::string>>> graph_label_properties(AppState& state, std::string session_id,
                                                              std::string database, std::string graph,
                                                              std::string label) {
  TimedOp op(OpTarget{"graphLabelProperties", database, graph});
  auto session = co_await op.begin(state, std::move(session_id));
  if (!session.ok()) co_return session.take_error();
  auto client = co_await client_for_database(*session.value(), database);
  if (!client.ok()) co_return op.finish<std::vector<std::string>>(client.take_error());
  co_return op.finish(co_await label_property_keys(*client.value()->client, std::move(graph), std::move(label)));
}

}  // namespace pelmora
