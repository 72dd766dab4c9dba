#include "ssh_tunnel/known_hosts.hpp"

#include "json/read.hpp"

namespace pelmora {

std::optional<KnownHostMap> read_known_hosts(std::string_view text) {
  json::Json doc;
  try {
    doc = json::parse_text(text);
  } catch (const json::ReadError&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  KnownHostMap out;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) return std::nullopt;
    out[key] = value.get<std::string>();
  }
  return out;
}

}  // namespace pelmora
