#pragma once
// The tool server: HTTP/1.1 on 127.0.0.1 for MCP's JSON-RPC messages. POST /mcp carries one message
// or a batch and gets one JSON answer; DELETE is accepted and does nothing; the bearer token of the
// request picks the conversation on whose behalf the messages are handled.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "assistant/http/request.hpp"
#include "assistant/http/response.hpp"
#include "error/result.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

struct Conversation;

namespace http {

// What the server serves: the token check and the handling of one JSON-RPC message.
class ToolEndpoint {
 public:
  virtual ~ToolEndpoint() = default;
  // The open conversation whose bearer token this is, or null.
  virtual std::shared_ptr<Conversation> authorize(std::string_view token) = 0;
  // The reply to one message; none for a notification.
  virtual Task<std::optional<nlohmann::ordered_json>> handle(nlohmann::ordered_json message,
                                                             std::shared_ptr<Conversation> conversation) = 0;
};

// Binds 127.0.0.1 on a port the system picks and starts accepting in the background, for the life
// of the process. Answers the port.
Result<std::uint16_t> listen_tool_server(std::shared_ptr<ToolEndpoint> endpoint);

// The answer to one request that was read whole: the Host, Origin, path, token and method checks in
// that order, then the JSON-RPC message or batch.
Task<HttpResponse> answer_request(HttpRequest& request, ToolEndpoint& endpoint, std::uint16_t port);

// The JSON-RPC error reply.
nlohmann::ordered_json jsonrpc_reply(nlohmann::ordered_json id, std::int64_t code, std::string_view message);

}  // namespace http
}  // namespace pelmora
