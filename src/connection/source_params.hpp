#pragma once
// A connection source read the way libpq reads it: hosts, addresses, ports, user, password, database.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/result.hpp"
#include "models/profile.hpp"

namespace pelmora {

// What a connection source says, as the driver's parser reads it.
struct SourceParams {
  std::vector<std::string> hosts;  // host names or socket folders (a text beginning with "/")
  std::vector<std::string> host_addrs;
  std::vector<std::uint16_t> ports;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> dbname;
  std::optional<std::string> options;
};

// A manual source gives its host and port; a URI or key=value text is parsed without its TLS settings
// (TLS comes from the profile's own options, never from the text).
Result<SourceParams> parse_connection_string(const ConnectionSource& source);

}  // namespace pelmora
