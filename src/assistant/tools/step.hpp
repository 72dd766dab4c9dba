#pragma once
// The step records of one tool call ("assistant-step" events): the panel shows each call as one line
// that changes as the call goes on.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "assistant/tools/tool_kind.hpp"

namespace pelmora {

class AssistantHost;

enum class StepState { Run, Ok, Error, Denied };

struct ToolStep {
  std::string agent_session_id;
  std::string step_id;  // one per call, the same in each of its records
  AssistantTool tool = AssistantTool::ListTables;
  std::string call;  // "{name}({arguments})", cut to 2,000 bytes
  const AssistantHost* host = nullptr;
};

ToolStep new_tool_step(std::string agent_session_id, AssistantTool tool, const nlohmann::ordered_json& arguments,
                       const AssistantHost& host);
nlohmann::ordered_json assistant_step_payload(const ToolStep& step, StepState state, std::string_view label,
                                              std::string_view meta, std::string_view out);
void emit_assistant_step(const ToolStep& step, StepState state, std::string_view label, std::string_view meta,
                         std::string_view out = {});

}  // namespace pelmora
