/*
 * Turns an HttpResponse into the bytes to send, and reads the request headers that decide whether
 * and how a request is served. The builder functions fill in status, type and body; write_response
 * adds the length and connection headers itself. The header checks treat a missing header as a
 * refusal or as no value, and compare names and tokens without regard to ASCII case.
 */
#include "assistant/http/response.hpp"

#include <fmt/format.h>

#include "util/utf8_text.hpp"

namespace pelmora::http {

namespace {
std::string_view reason(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    // An unlisted status gets an empty reason, and the status line keeps the space before it.
    default: return "";
  }
}
}  // namespace

// Extra headers are written as they stand, so they must not hold line breaks or repeat
// Content-Length or Connection.
std::string write_response(const HttpResponse& response, bool keep_alive) {
  std::string out;
  out.reserve(128 + response.body.size());
  fmt::format_to(std::back_inserter(out), "HTTP/1.1 {} {}\r\n", response.status, reason(response.status));
  if (response.content_type) fmt::format_to(std::back_inserter(out), "Content-Type: {}\r\n", *response.content_type);
  for (const auto& [name, value] : response.extra_headers)
    fmt::format_to(std::back_inserter(out), "{}: {}\r\n", name, value);
  fmt::format_to(std::back_inserter(out), "Content-Length: {}\r\n", response.body.size());
  out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  out += response.body;
  return out;
}

HttpResponse json_response(std::uint16_t status, const nlohmann::ordered_json& value) {
  HttpResponse r;
  r.status = status;
  r.content_type = "application/json";
  try {
    // The replace handler puts U+FFFD where a string is not valid UTF-8, where the default would
    // throw.
    r.body = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    // If writing still throws, the answer keeps its status and goes out with an empty body.
    r.body.clear();
  }
  return r;
}

HttpResponse text_response(std::uint16_t status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.content_type = std::string(kTextPlain);
  r.body = std::move(body);
  return r;
}

HttpResponse head_error_response(const HeadError& error) {
  if (error.kind == HeadError::Kind::TooLarge) return text_response(413, "request too large");
  // Each kind other than TooLarge ends here. The parser gives Closed no text, so its body would be
  // empty.
  return text_response(400, error.text);
}

bool host_allowed(const std::string* value, std::uint16_t port) {
  if (value == nullptr) return false;
  std::string_view v(*value);
  const auto colon = v.find(':');
  const auto host = v.substr(0, colon);
  if (host != "127.0.0.1" && !ascii_iequals(host, "localhost")) return false;
  if (colon == std::string_view::npos) return true;
  const auto given = parse_unsigned(v.substr(colon + 1), 10);
  return given && *given == port;
}

// Pieces are compared whole after trimming: "keep-alive, Upgrade" holds "upgrade" but not "keep".
bool header_has_token(const HttpRequest& request, std::string_view name, std::string_view token) {
  const auto* value = request.header(name);
  if (value == nullptr) return false;
  std::string_view rest(*value);
  for (;;) {
    const auto comma = rest.find(',');
    if (ascii_iequals(trim_whitespace(rest.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

std::optional<std::string> bearer_token(const HttpRequest& request) {
  const auto* value = request.header("authorization");
  if (value == nullptr) return std::nullopt;
  const auto v = trim_whitespace(*value);
  // The scheme ends at the first space and the rest is trimmed, so "bearer   abc" gives "abc".
  // Spaces inside the token stay.
  const auto space = v.find(' ');
  if (space == std::string_view::npos || !ascii_iequals(v.substr(0, space), "bearer")) return std::nullopt;
  const auto token = trim_whitespace(v.substr(space + 1));
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

}  // namespace pelmora::http
