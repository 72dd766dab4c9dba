/*
 * Declares what the session commands take and answer. The id in a connect's answer is the one a
 * disconnect expects back, while a test answers no id, since its session is closed by then.
 */
#pragma once
// connect, test_connection, disconnect and cancel_query.
#include <optional>
#include <string>

#include "commands/common_args.hpp"
#include "connection/profile_input.hpp"
#include "error/result.hpp"
#include "json/read.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

struct AppState;

struct SessionInfo {
  std::string session_id;
  // Empty when the version isn't known, and then written to JSON as null.
  std::optional<std::string> server_version;
  std::string database;
  bool read_only = false;
  bool pooler_mode = false;
  bool show_system_schemas = false;
};
void to_json(json::Json& j, const SessionInfo& info);

// A refused connection still comes as this value, with success false and the error's text in
// message.
struct ConnectionTestResult {
  bool success = false;
  std::string message;
  std::optional<std::string> server_version;
};
void to_json(json::Json& j, const ConnectionTestResult& result);

// Shared by saving a profile and testing one, so both read the same "input" member.
struct ProfileInputArgs {
  ConnectionProfileInput input;
  static constexpr auto fields() { return std::tuple{field("input", &ProfileInputArgs::input)}; }
};

Task<Result<SessionInfo>> connect_profile(AppState& state, IdArgs args);
Task<Result<ConnectionTestResult>> test_connection(AppState& state, ProfileInputArgs args);
Task<Status> disconnect_session(AppState& state, SessionArgs args);
// Always null: a cancel request that fails is only logged.
Task<Status> cancel_query(AppState& state, ExecutionArgs args);

}  // namespace pelmora
