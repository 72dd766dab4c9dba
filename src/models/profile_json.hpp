#pragma once
// The one JSON form of the profile records: writers put every member in the declared order (absent
// optional ones as null, enumerations as plain strings); readers take members in any order, skip unknown
// ones, accept an enumeration as its string or as {"value": null}, and accept the array form of a record.
#include <vector>

#include "json/read.hpp"
#include "models/profile.hpp"

namespace pelmora {

using Json = json::Json;

void to_json(Json& j, const ConnectionSource& v);
void to_json(Json& j, const TlsOptions& v);
void to_json(Json& j, const SshTunnelOptions& v);
void to_json(Json& j, const ConnectionAdvancedOptions& v);
void to_json(Json& j, const ConnectionProfile& v);

// Readers; each throws json::ReadError with the reader's message.
ConnectionSource read_connection_source(const Json& v);
TlsOptions read_tls_options(const Json& v);
SshTunnelOptions read_ssh_tunnel_options(const Json& v);
ConnectionAdvancedOptions read_advanced_options(const Json& v);
ConnectionProfile read_connection_profile(const Json& v);
SslMode read_ssl_mode(const Json& v);
SshAuthMethod read_ssh_auth_method(const Json& v);

ConnectionProfile read_json(const Json& v, Tag<ConnectionProfile>);

namespace json {
// Access to the members of a record given as an object (by name) or as an array of its member values in
// declared order; `min_len` is how many leading members the array form must hold.
class Fields {
 public:
  Fields(const Json& value, std::string_view record, std::vector<std::string_view> names, std::size_t min_len);
  // The member's value, or nullptr when it is absent.
  const Json* get(std::size_t index) const;
  const Json& required(std::size_t index) const;  // "missing field `{}`"
  std::optional<std::string> opt_string(std::size_t index) const;
  bool is_array() const { return value_.is_array(); }

 private:
  const Json& value_;
  std::vector<std::string_view> names_;
};
}  // namespace json

}  // namespace pelmora
