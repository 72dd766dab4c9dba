/*
 * Carries a command through session look-up, client opening and cancel registration, logging a
 * failure at the step where it happens. The client methods that take a session id go through
 * session() first, which sets the label and clock that later log lines use, so callers only pass
 * the error on.
 */
#include "commands/command_scope.hpp"

#include "state/session_lookup.hpp"

namespace pelmora {

Task<Result<std::shared_ptr<Session>>> CommandScope::session(std::string session_id) {
  auto session = co_await get_session(state_, std::move(session_id));
  // Restarted after the look-up so that its wait isn't counted, while opening a client is: 300 ms
  // of look-up, 50 ms of connecting and 20 ms of query log as 70 ms.
  start_ = std::chrono::steady_clock::now();
  if (!session.ok()) {
    log_early_failure(session.error());
    co_return session.take_error();
  }
  label_ = session.value()->label;
  co_return session;
}

Task<Result<std::shared_ptr<TabClient>>> CommandScope::database_client(std::string session_id, std::string database) {
  // The local variable hides the method of the same name, so the call needs this->.
  auto session = co_await this->session(std::move(session_id));
  if (!session.ok()) co_return session.take_error();
  auto client = co_await client_for_database(*session.value(), std::move(database));
  if (!client.ok()) co_return finish<std::shared_ptr<TabClient>>(client.take_error());
  co_return client;
}

void CommandScope::log_early_failure(const AppError& error) const {
  if (command_) {
    log_failure_line(*command_, error);
  } else {
    // No timed work has begun, so the duration is given as zero.
    log_op_timing(target_, label_, std::chrono::steady_clock::duration{}, &error);
  }
}

Task<Result<std::shared_ptr<TabClient>>> CommandScope::tab_client(std::string session_id, std::string key,
                                                                  std::string database) {
  auto session = co_await this->session(std::move(session_id));
  if (!session.ok()) co_return session.take_error();
  co_return co_await tab_client(*session.value(), std::move(key), std::move(database));
}

Task<Result<std::shared_ptr<TabClient>>> CommandScope::tab_client(Session& session, std::string key,
                                                                  std::string database) {
  auto client = co_await client_for_tab(session, std::move(key), std::move(database));
  if (!client.ok()) {
    // With a command name set, the failure is logged under that name; otherwise it gets a timing
    // line with the elapsed time.
    if (command_) co_return refuse<std::shared_ptr<TabClient>>(client.take_error());
    co_return finish<std::shared_ptr<TabClient>>(client.take_error());
  }
  co_return client;
}

std::optional<CancelHandles> CommandScope::track(const std::optional<std::string>& execution_id,
                                                 const TabClient& client) {
  if (!execution_id) return std::nullopt;
  // A scope holds one entry at most. The old one goes first, since unregistering after a
  // registration under the same id would remove the new entry.
  untrack();
  handles_ = state_.running_operations.register_query(*execution_id, client.client->cancel_token());
  tracked_ = *execution_id;
  return handles_;
}

CancelHandles CommandScope::track_child(const std::string& execution_id) {
  untrack();
  handles_ = state_.running_operations.register_child(execution_id);
  tracked_ = execution_id;
  return *handles_;
}

void CommandScope::untrack() {
  if (tracked_) state_.running_operations.unregister(*tracked_);
  // Clearing the id makes a repeated call do nothing, so the destructor can follow an explicit
  // untrack().
  tracked_.reset();
}

}  // namespace pelmora
