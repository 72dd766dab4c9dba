#pragma once
// MCP's JSON-RPC methods on behalf of one conversation: ping, initialize, tools/list and tools/call,
// where the sharing policy, the user's approvals and the tool time limit apply.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"

namespace pelmora {

struct AssistantState;
struct Conversation;

inline constexpr std::string_view kMcpProtocolVersion = "2025-06-18";

// The reply to one message; none for a notification.
Task<std::optional<nlohmann::ordered_json>> handle_mcp_request(nlohmann::ordered_json message,
                                                               std::shared_ptr<AssistantState> state,
                                                               std::shared_ptr<Conversation> conversation);

// The row limit of a query call: 20 when absent or unusable, else clamped to 1..50.
std::uint64_t limit_argument(const nlohmann::ordered_json& arguments);

// How long one tool may run; tests shorten it.
std::chrono::milliseconds tool_time_limit();
void set_tool_time_limit_for_tests(std::chrono::milliseconds limit);

}  // namespace pelmora
