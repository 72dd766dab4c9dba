/*
 * Passes command calls on to the session table and the running-operations registry inside the
 * state, so callers need not know which member holds what; locking and errors are those of the two
 * members.
 */
#include "state/session_lookup.hpp"

#include "state/app_state.hpp"

namespace pelmora {

Task<Result<std::shared_ptr<Session>>> get_session(AppState& state, std::string session_id) {
  return get_session(state.sessions, std::move(session_id));
}

CancelHandles register_running(AppState& state, const std::string& execution_id, CancelToken token) {
  return state.running_operations.register_query(execution_id, std::move(token));
}

CancelHandles register_running_child(AppState& state, const std::string& execution_id) {
  return state.running_operations.register_child(execution_id);
}

void unregister_running(AppState& state, const std::string& execution_id) {
  state.running_operations.unregister(execution_id);
}

}  // namespace pelmora
