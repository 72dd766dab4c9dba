/*
 * Runs the administration commands as coroutines that share one shape: open a CommandScope naming
 * the operation and its target, obtain a connection through it, await the catalog or action
 * helper, and pass the outcome through scope.finish. Plain readings go through one template and
 * differ only in the helper they call. Extension and maintenance actions ask the scope for the
 * session instead of a database client and hand it on with the database name.
 */
#include "object_commands/admin_commands.hpp"

#include "commands/command_scope.hpp"
#include "logging/log.hpp"

namespace pelmora {

namespace {

// A reading on the session's shared client for the database, timed under `operation`.
template <class T, class Work>
Task<Result<T>> read_on_database(AppState& state, DatabaseArgs a, const char* operation, Work work) {
  // The arguments and the work object are held by value in the coroutine frame, so they survive
  // each suspension. `state` is only a reference and must outlive the task.
  CommandScope scope(state, OpTarget{operation, a.database, std::nullopt});
  auto client = co_await scope.database_client(a.session_id, a.database);
  if (!client.ok()) co_return client.take_error();
  co_return scope.finish(co_await work(*client.value()->client));
}

}  // namespace

Task<Result<std::vector<ActivityRow>>> server_activity(AppState& state, DatabaseArgs a) {
  return read_on_database<std::vector<ActivityRow>>(state, std::move(a), "activity",
                                                    [](PgClient& c) { return load_server_activity(c); });
}

Task<Result<std::vector<LockRow>>> server_locks(AppState& state, LocksArgs a) {
  // This function is not a coroutine, so its `a` is gone once it returns the task. The lambda
  // therefore captures a copy of the flag, never a reference to it.
  const bool all = a.all;
  return read_on_database<std::vector<LockRow>>(state, DatabaseArgs{a.session_id, a.database}, "locks",
                                                [all](PgClient& c) { return load_server_locks(c, all); });
}

Task<Result<bool>> signal_backend(AppState& state, SignalArgs a) {
  // The flag picks the operation name here and is passed on again with the signal, so the name in
  // the scope and the signal requested agree.
  CommandScope scope(state, OpTarget{a.terminate ? "terminate" : "cancel", a.database, std::nullopt});
  auto client = co_await scope.database_client(a.session_id, a.database);
  if (!client.ok()) co_return client.take_error();
  auto sent = co_await send_backend_signal(*client.value()->client, a.pid, a.terminate);
  // Success and delivery are separate: an ok result holding false is logged as "not signalled",
  // while an error skips this line. Logging comes before the result is moved into finish.
  if (sent.ok()) {
    log::info(log::target::object_commands, "{} [{}] backend {}: {}", scope.target().display(), scope.label(), a.pid,
              sent.value() ? "signalled" : "not signalled");
  }
  co_return scope.finish(std::move(sent));
}

Task<Result<std::vector<RoleInfo>>> list_roles(AppState& state, DatabaseArgs a) {
  return read_on_database<std::vector<RoleInfo>>(state, std::move(a), "listRoles",
                                                 [](PgClient& c) { return list_roles_catalog(c); });
}

Task<Result<std::vector<ExtensionInfo>>> list_extensions(AppState& state, DatabaseArgs a) {
  return read_on_database<std::vector<ExtensionInfo>>(state, std::move(a), "listExtensions",
                                                      [](PgClient& c) { return list_extensions_catalog(c); });
}

Task<Result<std::vector<AvailableExtension>>> list_available_extensions(AppState& state, DatabaseArgs a) {
  return read_on_database<std::vector<AvailableExtension>>(
      state, std::move(a), "listAvailableExtensions", [](PgClient& c) { return list_available_extensions_catalog(c); });
}

Task<Status> extension_action(AppState& state, ExtensionActionArgs a) {
  CommandScope scope(state, OpTarget{"extension", a.database, a.name});
  auto session = co_await scope.session(a.session_id);
  if (!session.ok()) co_return session.take_error();
  co_return scope.finish(co_await apply_extension_action(*session.value(), std::move(a.database), std::move(a.name),
                                                         a.action, scope.target()));
}

Task<Result<std::uint64_t>> run_maintenance(AppState& state, MaintenanceArgs a) {
  // For schema "public" and table "orders" the target's object is "public.orders". It is put
  // together before both strings are moved into the helper below.
  CommandScope scope(state, OpTarget{"maintenance", a.database, a.schema + "." + a.table});
  auto session = co_await scope.session(a.session_id);
  if (!session.ok()) co_return session.take_error();
  co_return scope.finish(co_await run_table_maintenance(*session.value(), std::move(a.database), std::move(a.schema),
                                                        std::move(a.table), a.action, scope.target()));
}

}  // namespace pelmora
