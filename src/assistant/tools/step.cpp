/*
 * Builds the record of one tool call and sends it to the web views as the call changes state.
 * new_tool_step fixes the id and the call text once, so that later records with another state can
 * be matched to the same step. The step keeps only a pointer to the host, which must outlive it.
 */
#include "assistant/tools/step.hpp"

#include <fmt/format.h>

#include "assistant/state.hpp"
#include "assistant/tools/text.hpp"
#include "util/uuid.hpp"

namespace pelmora {

namespace {
std::string_view state_text(StepState s) {
  switch (s) {
    case StepState::Run: return "run";
    case StepState::Ok: return "ok";
    case StepState::Error: return "error";
    case StepState::Denied: return "denied";
  }
  return "run";
}
}  // namespace

ToolStep new_tool_step(std::string agent_session_id, AssistantTool tool, const nlohmann::ordered_json& arguments,
                       const AssistantHost& host) {
  ToolStep step;
  step.agent_session_id = std::move(agent_session_id);
  step.step_id = new_uuid_v4();
  step.tool = tool;
  // Invalid UTF-8 in the arguments is replaced, since dump would otherwise throw.
  step.call = cut_text(fmt::format("{}({})", tool_name(tool),
                                   arguments.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)),
                       2000);
  step.host = &host;
  return step;
}

nlohmann::ordered_json assistant_step_payload(const ToolStep& step, StepState state, std::string_view label,
                                              std::string_view meta, std::string_view out) {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["agentSessionId"] = step.agent_session_id;
  p["stepId"] = step.step_id;
  p["tool"] = std::string(tool_name(step.tool));
  p["state"] = std::string(state_text(state));
  p["label"] = std::string(label);
  // Only meta and out are cut here: call was cut when the step was made, and label goes in whole.
  p["meta"] = cut_text(meta, 120);
  p["call"] = step.call;
  p["out"] = cut_text(out, 200);
  return p;
}

void emit_assistant_step(const ToolStep& step, StepState state, std::string_view label, std::string_view meta,
                         std::string_view out) {
  if (step.host != nullptr) step.host->emit("assistant-step", assistant_step_payload(step, state, label, meta, out));
}

}  // namespace pelmora
