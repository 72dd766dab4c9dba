#pragma once
// The six read-only database tools of the Assistant, their declarations and step labels.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelmora {

enum class AssistantTool { ListTables, DescribeTable, Explain, Count, DryRun, Query };

inline constexpr std::array<AssistantTool, 6> kAssistantTools = {
    AssistantTool::ListTables, AssistantTool::DescribeTable, AssistantTool::Explain,
    AssistantTool::Count,      AssistantTool::DryRun,        AssistantTool::Query};

std::string_view tool_name(AssistantTool tool);
std::optional<AssistantTool> tool_by_name(std::string_view name);

// The answer to tools/list: the six declarations in order.
nlohmann::ordered_json tool_definitions();

struct StepLabels {
  std::string running, finished, failed;
};
StepLabels tool_step_label(AssistantTool tool, std::string_view target);

}  // namespace pelmora
