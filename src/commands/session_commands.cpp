/*
 * Opens, tests and closes database sessions, and passes on cancel requests. A connect finds the
 * stored profile, opens a session and puts it into state.sessions under a new id, which a later
 * disconnect uses to take it out again. A test builds a temporary profile with its own secrets,
 * opens a session that never enters that table, and removes the secrets before it answers.
 */
#include "commands/session_commands.hpp"

#include <chrono>

#include <fmt/format.h>

#include "connection/connection_target.hpp"
#include "connection/profile_store.hpp"
#include "logging/command_log.hpp"
#include "logging/log.hpp"
#include "pg/connect/session.hpp"
#include "state/app_state.hpp"
#include "util/uuid.hpp"

namespace pelmora {

namespace {
std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return elapsed_ms(std::chrono::steady_clock::now() - start);
}

// The error's severity picks the log level, and credentials inside URLs are masked before the text
// is written.
void log_failed(std::string_view what, const AppError& error) {
  const auto text = redact_url_credentials(error_log_text(error, false));
  if (error.severity() == Severity::Error) log::error(log::target::logging, "{} failed: {}", what, text);
  else log::warn(log::target::logging, "{} failed: {}", what, text);
}

// The secrets a test copies from a saved profile. A kind missing from this list would not be
// copied, and the test would run without it.
constexpr SecretKind kSecretKinds[] = {SecretKind::Password, SecretKind::SshPassword, SecretKind::SshKeyPassphrase};
}  // namespace

void to_json(json::Json& j, const SessionInfo& info) {
  j = json::Json::object();
  j["sessionId"] = info.session_id;
  j["serverVersion"] = info.server_version ? json::Json(*info.server_version) : json::Json(nullptr);
  j["database"] = info.database;
  j["readOnly"] = info.read_only;
  j["poolerMode"] = info.pooler_mode;
  j["showSystemSchemas"] = info.show_system_schemas;
}

void to_json(json::Json& j, const ConnectionTestResult& r) {
  j = json::Json::object();
  j["success"] = r.success;
  j["message"] = r.message;
  j["serverVersion"] = r.server_version ? json::Json(*r.server_version) : json::Json(nullptr);
}

Task<Result<SessionInfo>> connect_profile(AppState& state, IdArgs args) {
  auto found = log_if_failed("connect", find_profile(state, args.id));
  if (!found.ok()) co_return found.take_error();
  // Held by value across the awaits below, so a change to the stored profile meanwhile doesn't
  // alter this attempt.
  const ConnectionProfile profile = std::move(found).value();
  const auto description =
      fmt::format("\"{}\" ({}) at {}", profile.name, profile.id, describe_connection_target(profile));
  log::info(log::target::commands, "connecting to {}", description);
  const auto start = std::chrono::steady_clock::now();
  auto opened = co_await open_session(profile, *state.secret_store, state.known_hosts);
  if (!opened.ok()) {
    log_failed(fmt::format("connecting to {} ({} ms)", description, ms_since(start)), opened.error());
    co_return opened.take_error();
  }
  auto session = std::move(opened).value();
  // Filled while the session is still at hand, since it is moved into the table further down.
  SessionInfo info;
  info.server_version = session->server_version;
  info.database = session->config->database;
  info.read_only = session->config->read_only;
  info.pooler_mode = session->config->pooler_mode;
  info.show_system_schemas = profile.advanced.show_system_schemas;
  info.session_id = new_uuid_v4();
  log::info(log::target::commands, "connected to {} in {} ms; server {}; session {}", description, ms_since(start),
            info.server_version.value_or("version unknown"), info.session_id);
  // Inserted before the answer goes out: by the time the page learns the id, the session can be
  // found under it.
  co_await insert_session(state.sessions, info.session_id, std::move(session));
  co_return info;
}

Task<Result<ConnectionTestResult>> test_connection(AppState& state, ProfileInputArgs args) {
  auto& input = args.input;
  std::optional<ConnectionProfile> saved;
  // An id that finds no profile is no error: the input is then tested as an unsaved connection.
  if (input.id && !input.id->empty()) {
    auto found = find_profile(state, *input.id);
    if (found.ok()) saved = std::move(found).value();
  }
  // A fresh id for each test keeps tests that overlap from overwriting or deleting each other's
  // secrets.
  const auto test_id = fmt::format("connection-test-{}", new_uuid_v4());
  const auto label = fmt::format("\"{}\" ({})", input.name, saved ? saved->id : std::string("unsaved"));
  const auto start = std::chrono::steady_clock::now();

  // The throw-away profile: the saved profile's secrets copied under the test id, then the input's.
  auto prepare = [&]() -> Result<ConnectionProfile> {
    if (saved) {
      for (auto kind : kSecretKinds) {
        // A kind the saved profile doesn't have is skipped; a failed read or write ends the
        // preparation.
        PELMORA_TRY(auto secret, state.secret_store->get(saved->id, kind));
        if (secret) PELMORA_CHECK(state.secret_store->set(test_id, kind, *secret));
      }
    }
    // With the id replaced, the build works under the test id and not under the saved profile's.
    input.id = test_id;
    PELMORA_TRY(auto built, build_profile_from_input(state, std::move(input)));
    // The input may bring no password although one was copied above; the copy has to count as
    // present.
    if (saved && saved->has_password) built.has_password = true;
    return built;
  };
  // The keychain is read and written on the blocking pool.
  auto profile = co_await run_blocking(prepare);
  std::optional<ConnectionTestResult> result;
  std::string target;
  // A connection that fails to open is a normal answer with success false and the error's text.
  // Only a failed preparation makes the command itself fail.
  if (profile.ok()) {
    auto opened = co_await open_session(profile.value(), *state.secret_store, state.known_hosts);
    ConnectionTestResult r;
    if (opened.ok()) {
      r.success = true;
      r.message = "Connected successfully";
      r.server_version = opened.value()->server_version;
      co_await close_session(*opened.value());
    } else {
      r.message = opened.error().display();
    }
    result = std::move(r);
    target = describe_connection_target(profile.value());
  }
  // a failed clean-up changes nothing
  (void)co_await run_blocking([&state, &test_id] { return state.secret_store->delete_all(test_id); });
  // Taken after the clean-up, so the logged time covers preparing, connecting, closing and
  // clean-up together.
  const auto ms = ms_since(start);

  // Looked at only after the clean-up, because the preparation can fail with some secrets already
  // copied: if the second kind can't be read, the first is stored by then.
  if (!profile.ok()) {
    log_failed(fmt::format("testing connection {}", label), profile.error());
    co_return profile.take_error();
  }
  if (result->success)
    log::info(log::target::commands, "connection test of {} at {} succeeded in {} ms; server {}", label, target, ms,
              result->server_version.value_or("version unknown"));
  else
    log::warn(log::target::commands, "connection test of {} at {} failed after {} ms: {}", label, target, ms,
              redact_url_credentials(result->message));
  co_return std::move(*result);
}

Task<Status> disconnect_session(AppState& state, SessionArgs args) {
  const auto& session_id = args.session_id;
  // Taking the session out of the table comes first, so a second disconnect with the same id finds
  // nothing and answers not_connected.
  auto session = co_await remove_session(state.sessions, session_id);
  if (!session) co_return log_if_failed<Unit>("disconnect", AppError::not_connected(session_id));
  // What still runs on the session's connections is cancelled first (its runs answer "cancelled"), so
  // that nothing goes on running on the server for a session the user closed.
  const auto tokens = co_await session_cancel_tokens(*session);
  // The tokens tie running operations to this session's connections, so runs of other sessions go
  // on. Each cancel is awaited before the session is closed.
  for (auto& id : state.running_operations.queries_on(tokens)) co_await cancel_running(state.running_operations, id);
  co_await close_session(*session);
  log::info(log::target::commands, "disconnected \"{}\"; session {}", session->label, session_id);
  co_return ok_status();
}

Task<Status> cancel_query(AppState& state, ExecutionArgs args) {
  co_await cancel_running(state.running_operations, std::move(args.execution_id));
  co_return ok_status();
}

}  // namespace pelmora
