#include "lib/commands.hpp"

#include "commands/catalog_commands.hpp"
#include "commands/log_dir.hpp"
#include "commands/save_svg.hpp"
#include "commands/sidebar_layout.hpp"
#include "commands/session_commands.hpp"
#include "commands/table_data_commands.hpp"
#include "commands/sql_commands.hpp"
#include "connection/profile_commands.hpp"
#include "connection/connections_export.hpp"
#include "connection/connections_import.hpp"
#include "saved_scripts/commands.hpp"
#include "script_file/file_info.hpp"
#include "script_file/run_sql_file.hpp"
#include "state/app_state.hpp"

namespace pelmora {

std::shared_ptr<const CommandTable> build_command_table() {
  auto t = std::make_shared<CommandTable>();

  t->task("open_log_dir", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto app = c->app_ptr();
    co_return reply(co_await run_blocking([app] { return open_log_dir(*app); }));
  });
  t->task("get_sidebar_layout", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto store = c->state<SidebarLayoutStore>("store");
    co_return reply(get_sidebar_layout(*store));
  });
  t->task("save_sidebar_layout", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto store = c->state<SidebarLayoutStore>("store");
    auto layout = c->arg<Json>("layout");
    co_return reply(save_sidebar_layout(*store, layout));
  });

  t->at_once("secret_backend_info", [](Call& c) -> Reply {
    auto state = c.state<AppState>("state");
    return reply(Result<SecretBackendInfo>(secret_backend_info(*state)));
  });
  t->at_once("list_connection_profiles", [](Call& c) -> Reply {
    auto state = c.state<AppState>("state");
    return reply(list_connection_profiles(*state));
  });
  t->at_once("get_connection_profile", [](Call& c) -> Reply {
    auto state = c.state<AppState>("state");
    auto id = c.arg<std::string>("id");
    return reply(get_connection_profile(*state, id));
  });
  t->task("save_connection_profile", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto input = c->arg<ConnectionProfileInput>("input");
    co_return reply(save_connection_profile(*state, std::move(input)));
  });
  t->task("delete_connection_profile", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto id = c->arg<std::string>("id");
    co_return reply(delete_connection_profile(*state, id));
  });

  t->task("test_connection", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto input = c->arg<ConnectionProfileInput>("input");
    co_return reply(co_await test_connection(*state, std::move(input)));
  });
  t->task("connect", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto id = c->arg<std::string>("id");
    co_return reply(co_await connect_profile(*state, std::move(id)));
  });
  t->task("disconnect", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto session_id = c->arg<std::string>("sessionId");
    co_return reply(co_await disconnect_session(*state, std::move(session_id)));
  });
  t->task("cancel_query", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto execution_id = c->arg<std::string>("executionId");
    co_return reply(co_await cancel_query(*state, std::move(execution_id)));
  });

  t->task("run_sql", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    RunSqlArgs a;
    a.session_id = c->arg<std::string>("sessionId");
    a.database = c->arg<std::string>("database");
    a.tab_id = c->arg<std::string>("tabId");
    a.sql = c->arg<std::string>("sql");
    a.caret = c->arg<std::optional<std::uint64_t>>("caret");
    a.row_limit = c->arg<std::optional<std::uint64_t>>("rowLimit");
    a.execution_id = c->arg<std::optional<std::string>>("executionId");
    co_return reply(co_await run_sql(*state, std::move(a)));
  });
  t->task("explain_sql", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto session_id = c->arg<std::string>("sessionId");
    auto database = c->arg<std::string>("database");
    auto tab_id = c->arg<std::string>("tabId");
    auto sql = c->arg<std::string>("sql");
    auto analyze = c->arg<bool>("analyze");
    auto execution_id = c->arg<std::optional<std::string>>("executionId");
    co_return reply(co_await explain_sql(*state, std::move(session_id), std::move(database), std::move(tab_id),
                                         std::move(sql), analyze, std::move(execution_id)));
  });
  t->task("tab_transaction", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto session_id = c->arg<std::string>("sessionId");
    auto tab_id = c->arg<std::string>("tabId");
    co_return reply(co_await tab_transaction(*state, std::move(session_id), std::move(tab_id)));
  });
  t->task("release_tab", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto session_id = c->arg<std::string>("sessionId");
    auto tab_id = c->arg<std::string>("tabId");
    co_return reply(co_await release_tab(*state, std::move(session_id), std::move(tab_id)));
  });

  // Catalog, diagrams and graphs.
  t->task("list_databases", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto session_id = c->arg<std::string>("sessionId");
    co_return reply(co_await list_databases(*state, std::move(session_id)));
  });
  t->task("list_schemas", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto session_id = c->arg<std::string>("sessionId");
    auto database = c->arg<std::string>("database");
    co_return reply(co_await list_schemas(*state, std::move(session_id), std::move(database)));
  });
  t->task("list_schema_objects", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto session_id = c->arg<std::string>("sessionId");
    auto database = c->arg<std::string>("database");
    auto schema = c->arg<std::string>("schema");
    co_return reply(co_await list_schema_objects(*state, std::move(session_id), std::move(database), std::move(schema)));
  });
  t->task("describe_table", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto session_id = c->arg<std::string>("sessionId");
    auto database = c->arg<std::string>("database");
    auto schema = c->arg<std::string>("schema");
    auto table = c->arg<std::string>("table");
    co_return reply(co_await describe_table(*state, std::move(session_id), std::move(database), std::move(schema),
                                            std::move(table)));
  });
  t->task("schema_diagram", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto session_id = c->arg<std::string>("sessionId");
    auto database = c->arg<std::string>("database");
    auto schema = c->arg<std::string>("schema");
    co_return reply(co_await schema_diagram(*state, std::move(session_id), std::move(database), std::move(schema)));
  });
  t->task("object_definition", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto session_id = c->arg<std::string>("sessionId");
    auto database = c->arg<std::string>("database");
    auto schema = c->arg<std::string>("schema");
    auto name = c->arg<std::string>("name");
    auto kind = c->arg<std::string>("kind");
    auto function_oid = c->arg<std::optional<std::int64_t>>("functionOid");
    co_return reply(co_await object_definition(*state, std::move(session_id), std::move(database), std::move(schema),
                                               std::move(name), std::move(kind), function_oid));
  });
  t->task("save_svg", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto path = c->arg<std::string>("path");
    auto contents = c->arg<std::string>("contents");
    co_return reply(save_svg(path, contents));
  });
  t->task("graph_catalog", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto session_id = c->arg<std::string>("sessionId");
    auto database = c->arg<std::string>("database");
    co_return reply(co_await graph_catalog(*state, std::move(session_id), std::move(database)));
  });
  t->task("graph_label_properties", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto session_id = c->arg<std::string>("sessionId");
    auto database = c->arg<std::string>("database");
    auto graph = c->arg<std::string>("graph");
    auto label = c->arg<std::string>("label");
    co_return reply(co_await graph_label_properties(*state, std::move(session_id), std::move(database),
                                                    std::move(graph), std::move(label)));
  });

  // Table data: count, browse and row edits.
  t->task("count_rows", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto session_id = c->arg<std::string>("sessionId");
    auto database = c->arg<std::string>("database");
    auto schema = c->arg<std::string>("schema");
    auto table = c->arg<std::string>("table");
    auto where_clause = c->arg<std::optional<std::string>>("whereClause");
    auto execution_id = c->arg<std::optional<std::string>>("executionId");
    co_return reply(co_await count_rows(*state, std::move(session_id), std::move(database), std::move(schema),
                                        std::move(table), std::move(where_clause), std::move(execution_id)));
  });
  t->task("browse_table", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto session_id = c->arg<std::string>("sessionId");
    auto database = c->arg<std::string>("database");
    auto schema = c->arg<std::string>("schema");
    auto table = c->arg<std::string>("table");
    auto input = c->arg<BrowseInput>("input");
    auto execution_id = c->arg<std::optional<std::string>>("executionId");
    co_return reply(co_await browse_table(*state, std::move(session_id), std::move(database), std::move(schema),
                                          std::move(table), std::move(input), std::move(execution_id)));
  });
  t->task("apply_edits", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto session_id = c->arg<std::string>("sessionId");
    auto database = c->arg<std::string>("database");
    auto schema = c->arg<std::string>("schema");
    auto table = c->arg<std::string>("table");
    auto tab_id = c->arg<std::string>("tabId");
    auto edits = c->arg<std::vector<RowEdit>>("edits");
    co_return reply(co_await apply_edits(*state, std::move(session_id), std::move(database), std::move(schema),
                                         std::move(table), std::move(tab_id), std::move(edits)));
  });


  // .sql files and saved scripts
  t->task("sql_file_info", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto path = c->arg<std::string>("path");
    co_return reply(sql_file_info(path));
  });
  t->task("run_sql_file", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    RunSqlFileArgs a;
    a.session_id = c->arg<std::string>("sessionId");
    a.database = c->arg<std::string>("database");
    a.path = c->arg<std::string>("path");
    a.options = c->arg<ScriptOptions>("options");
    a.execution_id = c->arg<std::string>("executionId");
    auto app = c->app_ptr();
    co_return reply(co_await run_sql_file(*state, std::move(a),
                                          [app](const ScriptProgress& p) { emit_script_progress(*app, p); }));
  });
  t->task("suggest_script_path", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto store = c->state<SavedScriptsStore>("store");
    co_return reply(suggest_script_path(*store));
  });
  t->task("save_script", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto store = c->state<SavedScriptsStore>("store");
    auto path = c->arg<std::optional<std::string>>("path");
    auto content = c->arg<std::string>("content");
    co_return reply(save_script(*store, std::move(path), content));
  });
  t->task("list_saved_scripts", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto store = c->state<SavedScriptsStore>("store");
    co_return reply(list_saved_scripts(*store));
  });
  t->task("read_saved_script", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto store = c->state<SavedScriptsStore>("store");
    auto path = c->arg<std::string>("path");
    co_return reply(read_saved_script(*store, path));
  });

  // connections export and import
  t->task("export_connections", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto dest = c->arg<std::string>("destPath");
    auto include_secrets = c->arg<bool>("includeSecrets");
    co_return reply(export_connections(*state, dest, include_secrets));
  });
  t->task("preview_connections_import", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto src = c->arg<std::string>("srcPath");
    co_return reply(preview_connections_import(*state, src));
  });
  t->task("import_connections", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto src = c->arg<std::string>("srcPath");
    auto selected = c->arg<std::optional<ImportSelection>>("selected");
    co_return reply(import_connections(*state, src, selected));
  });

  return t;
}

}  // namespace pelmora
