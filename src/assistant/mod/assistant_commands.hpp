/*
 * Declares the commands together with the argument structs they are read from. Each struct lists
 * its JSON keys and member pointers in fields(), and the read_json overloads supply the readers
 * for the assistant's own types, so a new argument needs both a member and an entry in fields().
 */
#pragma once
// The Assistant's IPC commands: the sharing policy, approvals and working folder (answered at once),
// agent detection, and the conversations' start, turns, stop and close (tasks).
#include <string>
#include <tuple>

#include "assistant/conversations.hpp"
#include "assistant/state.hpp"
#include "error/result.hpp"
#include "json/read.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

// C++ cannot overload on the return type alone, so the Tag parameter selects the reader. It also
// lets argument-dependent lookup find these overloads in this namespace.
inline AssistantPolicy read_json(const json::Json& v, Tag<AssistantPolicy>) { return read_policy(v); }
inline ApprovalChoice read_json(const json::Json& v, Tag<ApprovalChoice>) { return read_approval_choice(v); }
inline AssistantStartInput read_json(const json::Json& v, Tag<AssistantStartInput>) { return read_start_input(v); }

struct AssistantPolicyArgs {
  AssistantPolicy policy;
  static constexpr auto fields() { return std::tuple{field("policy", &AssistantPolicyArgs::policy)}; }
};
struct AssistantAnswerArgs {
  std::string request_id;
  // Starts as Deny, so a struct whose choice was never filled in grants nothing.
  ApprovalChoice choice = ApprovalChoice::Deny;
  static constexpr auto fields() {
    // The first string is the key in the JSON, which is spelled differently from the member:
    // "requestId" fills request_id.
    return std::tuple{field("requestId", &AssistantAnswerArgs::request_id),
                      field("choice", &AssistantAnswerArgs::choice)};
  }
};
struct AssistantStartArgs {
  AssistantStartInput input;
  static constexpr auto fields() { return std::tuple{field("input", &AssistantStartArgs::input)}; }
};
struct AssistantSendArgs {
  std::string agent_session_id;
  std::string text;
  static constexpr auto fields() {
    return std::tuple{field("agentSessionId", &AssistantSendArgs::agent_session_id),
                      field("text", &AssistantSendArgs::text)};
  }
};
// Shared by stop and close, which need nothing but the conversation's id.
struct AssistantConversationArgs {
  std::string agent_session_id;
  static constexpr auto fields() {
    return std::tuple{field("agentSessionId", &AssistantConversationArgs::agent_session_id)};
  }
};

// Answered at once on the delivering thread.
Status set_assistant_policy(AssistantState& state, AssistantPolicyArgs args);
Status answer_assistant_approval(AssistantState& state, AssistantAnswerArgs args);
Result<std::string> assistant_workdir_path(AssistantState& state);

// Tasks.
Task<Result<json::Json>> detect_assistant_agents(AssistantState& state);
// Arguments are taken by value so that the task owns them, even if it runs on after the caller's
// own copies are gone.
Task<Result<json::Json>> start_assistant_conversation(AssistantState& state, AssistantStartArgs args);
Task<Status> send_assistant_message(AssistantState& state, AssistantSendArgs args);
Task<Status> stop_assistant_conversation(AssistantState& state, AssistantConversationArgs args);
Task<Status> close_assistant_conversation(AssistantState& state, AssistantConversationArgs args);

}  // namespace pelmora
