#pragma once
// The Assistant's one tool server per run: started on first use, its port kept in the state.
#include <cstdint>
#include <memory>

#include "error/result.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

struct AssistantState;

// The port of the running server, starting it first when it does not run yet.
Task<Result<std::uint16_t>> start_tool_server(std::shared_ptr<AssistantState> state);

// "http://127.0.0.1:{port}/mcp"
std::string tool_server_url(std::uint16_t port);

}  // namespace pelmora
