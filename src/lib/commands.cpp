/*
 * Builds the table that links each command name the page may send to the C++ function that answers
 * it. Nothing is executed here: handlers are passed as functions, and the registering call
 * (`at_once`, `blocking` or `task`) sets the kind of each entry. `run` builds the table once,
 * before the shell exists, and moves it into `Shell::create`. A command has to be registered here
 * to be part of that table.
 */
#include "lib/commands.hpp"

#include "assistant/mod/assistant_commands.hpp"
#include "commands/catalog_commands.hpp"
#include "commands/dump_commands.hpp"
#include "commands/log_dir.hpp"
#include "commands/profile_commands.hpp"
#include "commands/save_svg.hpp"
#include "commands/saved_script_commands.hpp"
#include "commands/script_file_commands.hpp"
#include "commands/session_commands.hpp"
#include "commands/sidebar_layout.hpp"
#include "commands/sql_commands.hpp"
#include "commands/table_data_commands.hpp"
#include "commands/transfer_commands.hpp"
#include "object_commands/admin_commands.hpp"
#include "state/app_state.hpp"

namespace pelmora {

namespace {
// Gives the table a handler whose signature is fixed here: it takes the `AppState` alone and
// returns a `Result`, whatever the declaration of `secret_backend_info` looks like.
Result<SecretBackendInfo> backend_info(AppState& state) { return secret_backend_info(state); }
}  // namespace

// The string is the contract with the page, the function name is internal. Renaming a function
// needs a change only on the C++ side, while changing a string also changes what the page has to
// send.
std::shared_ptr<const CommandTable> build_command_table() {
  auto t = std::make_shared<CommandTable>();

  // The shell, the log and the sidebar layout.
  t->blocking("open_log_dir", open_log_dir);
  t->blocking("get_sidebar_layout", get_sidebar_layout);
  t->blocking("save_sidebar_layout", save_sidebar_layout);

  // Profiles, secrets and sessions.
  t->at_once("secret_backend_info", backend_info);
  t->at_once("list_connection_profiles", list_connection_profiles);
  t->at_once("get_connection_profile", get_connection_profile);
  t->blocking("save_connection_profile", save_connection_profile);
  t->blocking("delete_connection_profile", delete_connection_profile);
  t->task("test_connection", test_connection);
  // Here the two names differ: the page sends "connect" and `connect_profile` answers. The same
  // goes for "disconnect", "export_query", "pg_tools_info" and the Assistant's entries, so search
  // for the string when tracing a call from the page.
  t->task("connect", connect_profile);
  t->task("disconnect", disconnect_session);
  t->task("cancel_query", cancel_query);
  t->blocking("export_connections", export_connections);
  t->blocking("preview_connections_import", preview_connections_import);
  t->blocking("import_connections", import_connections);

  // Consoles.
  t->task("run_sql", run_sql);
  t->task("explain_sql", explain_sql);
  t->task("tab_transaction", tab_transaction);
  t->task("release_tab", release_tab);

  // Catalog, diagrams and graphs.
  t->task("list_databases", list_databases);
  t->task("list_schemas", list_schemas);
  t->task("list_schema_objects", list_schema_objects);
  t->task("describe_table", describe_table);
  t->task("schema_diagram", schema_diagram);
  t->task("object_definition", object_definition);
  t->task("server_activity", server_activity);
  t->task("server_locks", server_locks);
  t->task("signal_backend", signal_backend);
  t->task("list_roles", list_roles);
  t->task("list_extensions", list_extensions);
  t->task("list_available_extensions", list_available_extensions);
  t->task("extension_action", extension_action);
  t->task("run_maintenance", run_maintenance);
  t->blocking("save_svg", save_svg);
  t->task("graph_catalog", graph_catalog);
  t->task("graph_label_properties", graph_label_properties);

  // Table data: count, browse and row edits.
  t->task("count_rows", count_rows);
  t->task("browse_table", browse_table);
  t->task("apply_edits", apply_edits);

  // .sql files and saved scripts.
  t->blocking("sql_file_info", sql_file_info);
  t->task("run_sql_file", run_sql_file);
  t->blocking("suggest_script_path", suggest_script_path);
  t->blocking("save_script", save_script);
  t->blocking("list_saved_scripts", list_saved_scripts);
  t->blocking("read_saved_script", read_saved_script);

  // CSV import and exports
  t->blocking("preview_csv", preview_csv);
  t->task("import_csv", import_csv);
  t->task("export_query", export_query_command);
  t->blocking("export_rows", export_rows);

  // The Assistant.
  t->at_once("assistant_set_policy", set_assistant_policy);
  // The page's names in this group start with "assistant_", while the functions put the verb
  // first: "assistant_answer" leads to `answer_assistant_approval`.
  t->at_once("assistant_answer", answer_assistant_approval);
  t->at_once("assistant_workdir", assistant_workdir_path);
  t->task("assistant_detect", detect_assistant_agents);
  t->task("assistant_start", start_assistant_conversation);
  t->task("assistant_send", send_assistant_message);
  t->task("assistant_stop", stop_assistant_conversation);
  t->task("assistant_close", close_assistant_conversation);

  // Client tools: dump and restore.
  t->task("pg_tools_info", pg_tools_info_command);
  t->blocking("backup_format", backup_format);
  t->task("dump_database", dump_database);
  t->task("restore_database", restore_database);

  // The pointer turns into one to a const table on return, so holders of the result cannot add
  // commands through it. New registrations belong above this line.
  return t;
}

}  // namespace pelmora
