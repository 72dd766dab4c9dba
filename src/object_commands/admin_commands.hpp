/*
 * Declares the argument records of the administration commands and the tasks that carry them out.
 * Records reach a command by value, so its coroutine can own them across suspensions, whereas the
 * AppState reference has to stay valid until the task ends. Every record defined here describes
 * itself through a static fields() tuple.
 */
#pragma once
// The administration commands: server activity and locks, backend signals, roles, extensions and table
// maintenance.
#include <cstdint>
#include <tuple>
#include <vector>

#include "activity/server_activity.hpp"
#include "commands/common_args.hpp"
#include "error/result.hpp"
#include "pg/objects/extensions.hpp"
#include "pg/objects/maintenance.hpp"
#include "pg/objects/roles.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

// A forward declaration is enough because the commands take AppState only by reference.
struct AppState;

struct LocksArgs {
  std::string session_id;
  std::string database;
  bool all = false;
  // Each entry ties an external key to a member pointer, so the two spellings may differ:
  // "sessionId" fills session_id. A new member stays out of this description until it is added to
  // the tuple.
  static constexpr auto fields() {
    return std::tuple{field("sessionId", &LocksArgs::session_id), field("database", &LocksArgs::database),
                      field("all", &LocksArgs::all)};
  }
};
struct SignalArgs {
  std::string session_id;
  std::string database;
  std::int32_t pid = 0;
  // False requests "cancel" and true requests "terminate", so a record left at its default asks
  // for the milder action.
  bool terminate = false;
  static constexpr auto fields() {
    return std::tuple{field("sessionId", &SignalArgs::session_id), field("database", &SignalArgs::database),
                      field("pid", &SignalArgs::pid), field("terminate", &SignalArgs::terminate)};
  }
};
struct ExtensionActionArgs {
  std::string session_id;
  std::string database;
  std::string name;
  ExtensionAction action;
  static constexpr auto fields() {
    using A = ExtensionActionArgs;
    return std::tuple{field("sessionId", &A::session_id), field("database", &A::database), field("name", &A::name),
                      field("action", &A::action)};
  }
};
struct MaintenanceArgs {
  std::string session_id;
  std::string database;
  std::string schema;
  std::string table;
  // Analyze applies when a record is built without choosing an action.
  MaintenanceAction action = MaintenanceAction::Analyze;
  static constexpr auto fields() {
    using A = MaintenanceArgs;
    return std::tuple{field("sessionId", &A::session_id), field("database", &A::database), field("schema", &A::schema),
                      field("table", &A::table), field("action", &A::action)};
  }
};

Task<Result<std::vector<ActivityRow>>> server_activity(AppState& state, DatabaseArgs args);
Task<Result<std::vector<LockRow>>> server_locks(AppState& state, LocksArgs args);
// The bool tells whether the backend was signalled; a failure to obtain a client or to send comes
// back as an error instead.
Task<Result<bool>> signal_backend(AppState& state, SignalArgs args);
Task<Result<std::vector<RoleInfo>>> list_roles(AppState& state, DatabaseArgs args);
Task<Result<std::vector<ExtensionInfo>>> list_extensions(AppState& state, DatabaseArgs args);
Task<Result<std::vector<AvailableExtension>>> list_available_extensions(AppState& state, DatabaseArgs args);
Task<Status> extension_action(AppState& state, ExtensionActionArgs args);
// Answers the run's whole milliseconds.
Task<Result<std::uint64_t>> run_maintenance(AppState& state, MaintenanceArgs args);

}  // namespace pelmora
