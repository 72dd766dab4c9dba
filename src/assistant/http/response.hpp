#pragma once
// The answer side of the tool server's HTTP/1.1 and the header rules its checks use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "assistant/http/request.hpp"

namespace pelmora::http {

struct HttpResponse {
  std::uint16_t status = 200;
  std::optional<std::string> content_type;
  std::vector<std::pair<std::string, std::string>> extra_headers;
  std::string body;
};

inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

// The whole response as written: status line, headers, Content-Length, Connection, body.
std::string write_response(const HttpResponse& response, bool keep_alive);
HttpResponse json_response(std::uint16_t status, const nlohmann::ordered_json& value);
HttpResponse text_response(std::uint16_t status, std::string body);
// 413 "request too large" or 400 with the reading failure's text.
HttpResponse head_error_response(const HeadError& error);

// Whether a Host (or an Origin's host part) names this server: 127.0.0.1 or localhost, with this
// server's port when a port is given.
bool host_allowed(const std::string* value, std::uint16_t port);
// Whether the first header of that name lists the token among its comma-separated pieces.
bool header_has_token(const HttpRequest& request, std::string_view name, std::string_view token);
// The token of an "Authorization: Bearer <token>" header; none for anything else.
std::optional<std::string> bearer_token(const HttpRequest& request);

}  // namespace pelmora::http
