/*
 * Turns a connection source into hosts, addresses, ports and login values without opening a
 * connection. A manual source yields one host and one port; a text goes through libpq's own parser
 * once its TLS settings are stripped, and its comma lists are then split. The lists belong
 * together by position, and their lengths are not compared here.
 */
#include "connection/source_params.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "connection/conn_params.hpp"

namespace pelmora {

namespace {

// Keeps empty entries so that positions still line up between the lists: "a,,b" gives three
// entries, and an empty text gives one empty entry.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    auto comma = text.find(',');
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

Result<SourceParams> parse_connection_string(const ConnectionSource& source) {
  SourceParams out;
  if (source.kind == SourceKind::Manual) {
    out.hosts.push_back(source.host);
    out.ports.push_back(source.port);
    return out;
  }
  // TLS comes from the profile's own options, never from the text.
  const std::string text = strip_tls_params(source.uri);
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(text.c_str(), &err);
  if (opts == nullptr) {
    std::string why = err != nullptr ? err : "out of memory";
    if (err != nullptr) PQfreemem(err);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    return AppError::invalid_input(fmt::format("invalid connection string: {}", why));
  }
  std::optional<std::string> host, hostaddr, port;
  for (auto* o = opts; o->keyword != nullptr; ++o) {
    // A null value marks a keyword the text did not set; PQconninfoParse lists those too and fills
    // in no defaults.
    if (o->val == nullptr) continue;
    const std::string_view k(o->keyword);
    if (k == "host") host = o->val;
    else if (k == "hostaddr") hostaddr = o->val;
    else if (k == "port") port = o->val;
    else if (k == "user") out.user = o->val;
    else if (k == "password") out.password = o->val;
    else if (k == "dbname") out.dbname = o->val;
    else if (k == "options") out.options = o->val;
  }
  // The values were copied into strings above, so nothing in the result points into this list.
  PQconninfoFree(opts);
  if (host && !host->empty()) out.hosts = split_list(*host);
  if (hostaddr && !hostaddr->empty()) out.host_addrs = split_list(*hostaddr);
  if (port && !port->empty()) {
    for (const auto& p : split_list(*port)) {
      if (p.empty()) {
        out.ports.push_back(5432);  // a host of a URI without a port
        continue;
      }
      // The 16-bit type makes from_chars refuse 65536 and above, the end check refuses "5432x",
      // and 0 is refused by its own test.
      std::uint16_t n = 0;
      auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
      if (ec != std::errc{} || ptr != p.data() + p.size() || n == 0)
        return AppError::invalid_input(fmt::format("invalid connection string: invalid port number: \"{}\"", p));
      out.ports.push_back(n);
    }
  }
  return out;
}

}  // namespace pelmora
