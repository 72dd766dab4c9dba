#pragma once
// The Assistant's shared state: its working folder, the bridge to the shell, the data-sharing policy,
// the open conversations, the approvals that wait for the user and the agents' executables found.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "assistant/approval.hpp"
#include "assistant/conversation.hpp"
#include "error/result.hpp"
#include "runtime/async_lock.hpp"

namespace pelmora {

class AppHandle;
struct AppState;
struct TabClient;

struct AssistantPolicy {
  bool indexes = false;
  bool values = false;
  std::vector<std::string> values_connections;
  std::vector<std::string> allowed_connections;
  friend bool operator==(const AssistantPolicy&, const AssistantPolicy&) = default;
};

// How the Assistant reaches the shell: events to every web view, and a session's "assistant" client.
class AssistantHost {
 public:
  AssistantHost(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state)
      : app_(std::move(app)), state_(std::move(state)) {}
  // Sends the event to every web view; a failure is dropped.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) const;
  // The session's client under the tab key "assistant" on that database; none when the session is
  // unknown or the connection cannot be had.
  Task<std::shared_ptr<TabClient>> session_client(std::string session_id, std::string database) const;

 private:
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<AppState> state_;
};

struct PendingApproval {
  std::string agent_session_id;
  std::shared_ptr<ApprovalSender> sender;
};

struct AssistantState : std::enable_shared_from_this<AssistantState> {
  AssistantState(std::filesystem::path workdir, AssistantHost host)
      : workdir(std::move(workdir)), host(std::move(host)) {}

  const std::filesystem::path workdir;  // {data}/assistant, created when first needed
  const AssistantHost host;

  std::mutex policy_mutex;
  AssistantPolicy policy;

  std::mutex conversations_mutex;
  std::unordered_map<std::string, std::shared_ptr<Conversation>> conversations;

  std::mutex approvals_mutex;
  std::unordered_map<std::string, PendingApproval> approvals;

  AsyncMutex port_mutex;
  std::optional<std::uint16_t> port;  // the tool server's, once it listens

  std::mutex path_cache_mutex;
  std::map<AgentKind, std::filesystem::path> agent_path_cache;

  // A copy of the whole policy.
  AssistantPolicy policy_copy();
  void set_policy(AssistantPolicy p);
  // A new reference to the conversation, or "This Assistant session has ended.".
  Result<std::shared_ptr<Conversation>> find_conversation(const std::string& agent_session_id);
  // The open conversation whose bearer token this is (compared in constant time), or null.
  std::shared_ptr<Conversation> conversation_by_token(std::string_view token);
  // Removes the approval and hands the choice to the waiting call; "always" first shares the row
  // values of the conversation's connection from now on.
  Status answer(const std::string& request_id, ApprovalChoice choice);
};

// Creates the working folder when missing and answers its path as text.
Result<std::string> ensure_assistant_workdir(const AssistantState& state);

// The policy as the page sends it: `indexes` and `values` required, the lists empty when absent.
AssistantPolicy read_policy(const nlohmann::ordered_json& value);

}  // namespace pelmora
