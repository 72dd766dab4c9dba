/*
 * Keeps the assistant's shared data, with separate mutexes for the policy, the conversations and
 * the pending approvals, and gives access to the app and its database sessions through
 * AssistantHost. The functions here hold at most one of these locks at a time, which leaves no
 * lock order to respect. An approval travels from the map of pending requests through answer() to
 * the coroutine that waits for it.
 */
#include "assistant/state.hpp"

#include <algorithm>

#include "json/read.hpp"
#include "pg/connect/session.hpp"
#include "runtime/app_handle.hpp"
#include "state/app_state.hpp"
#include "state/session_table.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

void AssistantHost::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
  if (!app_) return;
  try {
    app_->emit(event, payload);
  } catch (const std::exception&) {
    // an event that cannot be delivered is dropped
  }
}

// Any failure, from a missing state to a client that could not be had, comes back as null;
// tools_call reports it as a closed connection.
Task<std::shared_ptr<TabClient>> AssistantHost::session_client(std::string session_id, std::string database) const {
  if (!state_) co_return nullptr;
  auto session = co_await get_session(state_->sessions, std::move(session_id));
  if (!session.ok()) co_return nullptr;
  auto client = co_await client_for_tab(*session.value(), "assistant", std::move(database));
  if (!client.ok()) co_return nullptr;
  co_return client.value();
}

AssistantPolicy AssistantState::policy_copy() {
  std::lock_guard lock(policy_mutex);
  return policy;
}

// Replaces the lists too: a connection that answer() had added to values_connections stays only if
// p also names it.
void AssistantState::set_policy(AssistantPolicy p) {
  std::lock_guard lock(policy_mutex);
  policy = std::move(p);
}

// The returned pointer keeps the conversation alive even if it is removed from the map after the
// lock is released.
Result<std::shared_ptr<Conversation>> AssistantState::find_conversation(const std::string& agent_session_id) {
  std::lock_guard lock(conversations_mutex);
  auto it = conversations.find(agent_session_id);
  if (it == conversations.end()) return AppError::assistant("This Assistant session has ended.");
  return it->second;
}

std::shared_ptr<Conversation> AssistantState::conversation_by_token(std::string_view token) {
  std::shared_ptr<Conversation> found;
  std::lock_guard lock(conversations_mutex);
  // Every conversation is compared, so the time taken does not tell where a token stands either.
  for (const auto& [id, conversation] : conversations)
    if (constant_time_equals(conversation->bearer_token, token)) found = conversation;
  return found;
}

Status AssistantState::answer(const std::string& request_id, ApprovalChoice choice) {
  std::optional<PendingApproval> pending;
  {
    // Finding and erasing under one lock makes a request answerable once: of two answers with the
    // same id, the second finds nothing and gets the error below.
    std::lock_guard lock(approvals_mutex);
    auto it = approvals.find(request_id);
    if (it != approvals.end()) {
      pending = std::move(it->second);
      approvals.erase(it);
    }
  }
  if (!pending) return AppError::assistant("That request was already answered.");
  // The list is extended before the choice is sent, so the policy already names the connection
  // when the waiting query resumes. If the conversation has gone, the list stays as it was and the
  // choice is still sent.
  if (choice == ApprovalChoice::Always) {
    std::optional<std::string> connection;
    {
      std::lock_guard lock(conversations_mutex);
      auto it = conversations.find(pending->agent_session_id);
      if (it != conversations.end()) connection = it->second->connection_id;
    }
    if (connection) {
      std::lock_guard lock(policy_mutex);
      auto& list = policy.values_connections;
      if (std::find(list.begin(), list.end(), *connection) == list.end()) list.push_back(*connection);
    }
  }
  pending->sender->send(choice);
  return ok_status();
}

Result<std::string> ensure_assistant_workdir(const AssistantState& state) {
  std::error_code ec;
  // A folder that already exists is no error, so this can be called repeatedly.
  std::filesystem::create_directories(state.workdir, ec);
  if (ec) return AppError::io_from(ec);
  return utf8_lossy(state.workdir.string());
}

AssistantPolicy read_policy(const nlohmann::ordered_json& value) {
  const json::Record record(value, "AssistantPolicy");
  AssistantPolicy p;
  p.indexes = json::read_bool(record.required("indexes"));
  p.values = json::read_bool(record.required("values"));
  // The two lists may be absent and then stay empty. With an empty allowed_connections, tools_call
  // refuses every connection.
  if (const auto* v = record.find("valuesConnections")) p.values_connections = json::read_string_list(*v);
  if (const auto* v = record.find("allowedConnections")) p.allowed_connections = json::read_string_list(*v);
  return p;
}

}  // namespace pelmora
