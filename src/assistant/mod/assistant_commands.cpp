/*
 * Thin command layer over the assistant's state and its conversation functions. Commands that
 * start a task pass on shared_from_this(), so the state stays alive for as long as the work runs;
 * it must therefore be owned by a shared_ptr. Most results go through log_if_failed under a short
 * command name on their way back to the caller.
 */
#include "assistant/mod/assistant_commands.hpp"

#include "assistant/agents/turn.hpp"
#include "assistant/detect/detect.hpp"
#include "logging/command_log.hpp"

namespace pelmora {

// Replaces the whole policy and has no failure of its own to report.
Status set_assistant_policy(AssistantState& state, AssistantPolicyArgs args) {
  state.set_policy(std::move(args.policy));
  return ok_status();
}

Status answer_assistant_approval(AssistantState& state, AssistantAnswerArgs args) {
  return log_if_failed("assistant_answer", state.answer(args.request_id, args.choice));
}

Result<std::string> assistant_workdir_path(AssistantState& state) {
  return log_if_failed("assistant_workdir", ensure_assistant_workdir(state));
}

Task<Result<json::Json>> detect_assistant_agents(AssistantState& state) {
  co_return co_await assistant_detect(state.shared_from_this());
}

// The new conversation's id is wrapped in an object under "agentSessionId", the same key the send,
// stop and close commands read it from.
Task<Result<json::Json>> start_assistant_conversation(AssistantState& state, AssistantStartArgs args) {
  auto id = log_if_failed("assistant_start", co_await assistant_start(state.shared_from_this(), std::move(args.input)));
  if (!id.ok()) co_return id.take_error();
  json::Json answer = json::Json::object();
  answer["agentSessionId"] = id.value();
  co_return answer;
}

Task<Status> send_assistant_message(AssistantState& state, AssistantSendArgs args) {
  co_return log_if_failed(
      "assistant_send",
      co_await assistant_send(state.shared_from_this(), std::move(args.agent_session_id), std::move(args.text)));
}

Task<Status> stop_assistant_conversation(AssistantState& state, AssistantConversationArgs args) {
  co_return log_if_failed("assistant_stop",
                          co_await assistant_stop(state.shared_from_this(), std::move(args.agent_session_id)));
}

Task<Status> close_assistant_conversation(AssistantState& state, AssistantConversationArgs args) {
  co_return log_if_failed("assistant_close",
                          co_await assistant_close(state.shared_from_this(), std::move(args.agent_session_id)));
}

}  // namespace pelmora
