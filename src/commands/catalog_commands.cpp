/*
 * Each command here takes one path: it builds a CommandScope with an operation name and target,
 * gets a client through that scope, runs one catalog call on it and hands the result to
 * scope.finish, which logs it and returns it. A look-up or connection error from database_client
 * is returned as it is, because the scope has already logged it and finish would log it again. The
 * scope and the client are locals of the coroutine, so both outlive the awaited catalog call.
 */
#include "commands/catalog_commands.hpp"

#include <fmt/format.h>

#include "commands/command_scope.hpp"
#include "pg/catalog/describe_table.hpp"
#include "pg/catalog/object_definition.hpp"

namespace pelmora {

Task<Result<std::vector<DatabaseInfo>>> list_databases(AppState& state, SessionArgs a) {
  CommandScope scope(state, OpTarget{"listDatabases", "", std::nullopt});
  auto session = co_await scope.session(a.session_id);
  if (!session.ok()) co_return session.take_error();
  // The payload names no database, so the one in the session's configuration is used. This call
  // bypasses scope.database_client, which is why its failure has to go through finish here to be
  // logged, while the session failure above was logged by the scope.
  auto client = co_await client_for_database(*session.value(), session.value()->config->database);
  if (!client.ok()) co_return scope.finish<std::vector<DatabaseInfo>>(client.take_error());
  co_return scope.finish(co_await list_databases_catalog(*client.value()->client));
}

Task<Result<std::vector<SchemaInfo>>> list_schemas(AppState& state, DatabaseArgs a) {
  CommandScope scope(state, OpTarget{"listSchemas", a.database, std::nullopt});
  auto client = co_await scope.database_client(a.session_id, a.database);
  if (!client.ok()) co_return client.take_error();
  co_return scope.finish(co_await list_schemas_catalog(*client.value()->client));
}

Task<Result<SchemaObjects>> list_schema_objects(AppState& state, SchemaArgs a) {
  // The target takes the schema before the catalog call below moves it out of the arguments, so
  // this line has to stay ahead of that move.
  CommandScope scope(state, OpTarget{"listObjects", a.database, a.schema});
  auto client = co_await scope.database_client(a.session_id, a.database);
  if (!client.ok()) co_return client.take_error();
  co_return scope.finish(co_await list_schema_objects_catalog(*client.value()->client, std::move(a.schema)));
}

Task<Result<TableInfo>> describe_table(AppState& state, TableArgs a) {
  // Schema "sales" and table "orders" give the target "sales.orders". The names are joined without
  // quoting, so a dot inside a name can't be told from the separator.
  CommandScope scope(state, OpTarget{"describe", a.database, fmt::format("{}.{}", a.schema, a.table)});
  auto client = co_await scope.database_client(a.session_id, a.database);
  if (!client.ok()) co_return client.take_error();
  co_return scope.finish(
      co_await describe_table_catalog(*client.value()->client, std::move(a.schema), std::move(a.table)));
}

Task<Result<SchemaDiagram>> schema_diagram(AppState& state, SchemaArgs a) {
  CommandScope scope(state, OpTarget{"schemaDiagram", a.database, a.schema});
  auto client = co_await scope.database_client(a.session_id, a.database);
  if (!client.ok()) co_return client.take_error();
  co_return scope.finish(co_await schema_diagram_catalog(*client.value()->client, std::move(a.schema)));
}

Task<Result<std::string>> object_definition(AppState& state, ObjectDefinitionArgs a) {
  // Kind and function oid stay out of the target: two overloads of f in schema s are both logged
  // as "s.f".
  CommandScope scope(state, OpTarget{"definition", a.database, fmt::format("{}.{}", a.schema, a.name)});
  auto client = co_await scope.database_client(a.session_id, a.database);
  if (!client.ok()) co_return client.take_error();
  co_return scope.finish(co_await object_definition_catalog(*client.value()->client, std::move(a.schema),
                                                            std::move(a.name), std::move(a.kind), a.function_oid));
}

Task<Result<GraphCatalog>> graph_catalog(AppState& state, DatabaseArgs a) {
  CommandScope scope(state, OpTarget{"graphCatalog", a.database, std::nullopt});
  auto client = co_await scope.database_client(a.session_id, a.database);
  if (!client.ok()) co_return client.take_error();
  co_return scope.finish(co_await load_graph_catalog(*client.value()->client));
}

Task<Result<std::vector<std::string>>> graph_label_properties(AppState& state, GraphLabelArgs a) {
  // The target names the graph but not the label, so requests for two labels of one graph log
  // alike.
  CommandScope scope(state, OpTarget{"graphLabelProperties", a.database, a.graph});
  auto client = co_await scope.database_client(a.session_id, a.database);
  if (!client.ok()) co_return client.take_error();
  co_return scope.finish(co_await label_property_keys(*client.value()->client, std::move(a.graph), std::move(a.label)));
}

}  // namespace pelmora
