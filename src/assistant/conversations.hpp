#pragma once
// Starting, stopping and closing Assistant conversations.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "assistant/state.hpp"
#include "error/result.hpp"

namespace pelmora {

struct AssistantStartInput {
  AgentKind agent = AgentKind::Claude;
  Purpose purpose = Purpose::Chat;
  std::string connection_id;
  std::string connection_name;
  std::string session_id;
  std::string database;
  std::optional<std::string> table;
  std::optional<std::string> server_version;
  std::optional<std::string> resume_id;
  std::optional<std::string> model;
  std::optional<std::string> effort;
};

// Reads the start input from its object or positional form.
AssistantStartInput read_start_input(const nlohmann::ordered_json& value);

// Makes a conversation and answers its agentSessionId.
Task<Result<std::string>> assistant_start(std::shared_ptr<AssistantState> state, AssistantStartInput input);
Task<Status> assistant_stop(std::shared_ptr<AssistantState> state, std::string agent_session_id);
Task<Status> assistant_close(std::shared_ptr<AssistantState> state, std::string agent_session_id);

// Ends the running turn (killing its process) and closes the conversation's pending approvals; with
// `closing`, the process goes even between turns.
Task<void> close_conversation(AssistantState& state, std::shared_ptr<Conversation> conversation, bool closing);

}  // namespace pelmora
