#pragma once
// The command helpers over AppState: session look-up and the running-operations registry.
#include <memory>
#include <string>

#include "error/result.hpp"
#include "state/running_operations.hpp"

namespace pelmora {

struct AppState;
struct Session;

// A new reference to the session, or `NotConnected` ("session {} is not connected").
Task<Result<std::shared_ptr<Session>>> get_session(AppState& state, std::string session_id);

CancelHandles register_running(AppState& state, const std::string& execution_id, CancelToken token);
void unregister_running(AppState& state, const std::string& execution_id);
// A dump or restore: the runner holds its child process and kills it when the flag is raised.
CancelHandles register_running_child(AppState& state, const std::string& execution_id);
inline void unregister_running_child(AppState& state, const std::string& execution_id) {
  unregister_running(state, execution_id);
}

}  // namespace pelmora
