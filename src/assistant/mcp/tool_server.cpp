/*
 * Connects the HTTP server to the shared assistant state and starts it at most once per state.
 * StateEndpoint turns a bearer token into a conversation and passes messages on to
 * handle_mcp_request, while start_tool_server guards the start with an awaitable mutex and stores
 * the port.
 */
#include "assistant/mcp/tool_server.hpp"

#include <fmt/format.h>

#include "assistant/http/server.hpp"
#include "assistant/mcp/dispatch.hpp"
#include "assistant/state.hpp"
#include "logging/log.hpp"

namespace pelmora {

namespace {
// Holds the state by shared_ptr, so the state lives as long as the server that owns this endpoint.
class StateEndpoint : public http::ToolEndpoint {
 public:
  explicit StateEndpoint(std::shared_ptr<AssistantState> state) : state_(std::move(state)) {}
  std::shared_ptr<Conversation> authorize(std::string_view token) override {
    return state_->conversation_by_token(token);
  }
  Task<std::optional<nlohmann::ordered_json>> handle(nlohmann::ordered_json message,
                                                     std::shared_ptr<Conversation> conversation) override {
    return handle_mcp_request(std::move(message), state_, std::move(conversation));
  }

 private:
  std::shared_ptr<AssistantState> state_;
};
}  // namespace

// The path must match the one answer_request accepts.
std::string tool_server_url(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}{}", port, "/mcp"); }

Task<Result<std::uint16_t>> start_tool_server(std::shared_ptr<AssistantState> state) {
  // Held to the end of the function. A second caller arriving during the start waits here and then
  // finds the port set. A failed start leaves it unset, so the next call tries again.
  auto guard = co_await state->port_mutex.lock();
  if (state->port) co_return *state->port;
  auto port = http::listen_tool_server(std::make_shared<StateEndpoint>(state));
  if (!port.ok()) co_return port.take_error();
  log::info(log::target::assistant_mcp, "Assistant tool server listening on 127.0.0.1:{}", port.value());
  state->port = port.value();
  co_return port.value();
}

}  // namespace pelmora
