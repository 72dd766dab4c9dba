/*
 * Builds a one-line description of a connection's destination out of its host and port parts.
 * Manual sources are formatted directly, URLs are cut down to scheme and host list, and key=value
 * strings contribute only their host and port. Each host in a URL must pass a character check
 * before the list is echoed. An enabled SSH tunnel is added at the end.
 */
#include "connection/connection_target.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connection/conn_params.hpp"

namespace pelmora {

namespace {
// The colon is there for bracketed IPv6 addresses. "@" and "/" are not in the set, so a piece
// holding leftover user-info fails.
bool valid_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' || c == '-' ||
         c == '.' || c == ':' || c == '_';
}

bool valid_port(std::string_view port) {
  return !port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts "db", "db:5432" and "[::1]:5433"; the last splits into "::1" and "5433". A colon with
// nothing behind it gives an empty port and is refused.
bool valid_host_piece(std::string_view piece) {
  std::string_view host;
  std::optional<std::string_view> port;
  if (piece.starts_with('[')) {
    const auto close = piece.find(']');
    if (close == std::string_view::npos) return false;
    host = piece.substr(1, close - 1);
    if (close + 1 < piece.size() && piece[close + 1] == ':') port = piece.substr(close + 2);
  } else {
    // Without brackets the first colon starts the port, so a bare "::1" has an empty host and
    // fails.
    const auto colon = piece.find(':');
    host = piece.substr(0, colon);
    if (colon != std::string_view::npos) port = piece.substr(colon + 1);
  }
  if (host.empty() || !std::all_of(host.begin(), host.end(), valid_host_char)) return false;
  return !port || valid_port(*port);
}

std::string describe_source(const ConnectionSource& source) {
  if (source.kind == SourceKind::Manual) return fmt::format("postgres://{}:{}", source.host, source.port);
  const std::string_view uri = source.uri;
  if (auto url = url_layout(uri)) {
    // Drops the "://": 11 - 3 leaves "postgres", 13 - 3 leaves "postgresql".
    const auto scheme = uri.substr(0, url->prefix - 3);
    auto hosts = uri.substr(url->host);
    hosts = hosts.substr(0, hosts.find_first_of("?/"));
    std::size_t start = 0;
    while (true) {
      const auto comma = hosts.find(',', start);
      const auto piece = hosts.substr(start, comma == std::string_view::npos ? comma : comma - start);
      if (!valid_host_piece(piece)) return "an unparseable connection string";
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return fmt::format("{}://{}", scheme, hosts);
  }
  std::optional<std::string> host, port;
  for (auto& s : parse_kv_settings(uri)) {
    if (s.keyword == "host" && !host) host = std::move(s.value);
    else if (s.keyword == "port" && !port) port = std::move(s.value);
  }
  if (!port) return fmt::format("postgres://{}", host.value_or("localhost"));
  return fmt::format("postgres://{}:{}", host.value_or("localhost"), *port);
}
}  // namespace

std::string describe_connection_target(const ConnectionProfile& profile) {
  auto text = describe_source(profile.source);
  // A tunnel that is configured but switched off is left out of the text.
  if (profile.ssh_tunnel && profile.ssh_tunnel->enabled)
    return fmt::format("{} via SSH tunnel {}:{}", text, profile.ssh_tunnel->host, profile.ssh_tunnel->port);
  return text;
}

}  // namespace pelmora
