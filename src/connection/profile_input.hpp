#pragma once
// What the connection form sends: a profile's settings with the secrets the user typed, and the one way
// it becomes a stored profile (secrets written to the secret store, never kept in the profile).
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "json/read.hpp"
#include "models/profile.hpp"

namespace pelmora {

struct ProfileState;
struct ConnectionProfileInput {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> color;
  ConnectionSource source;
  std::optional<std::string> database;
  std::optional<std::string> username;
  std::optional<std::string> password;
  TlsOptions tls;
  std::optional<SshTunnelOptions> ssh_tunnel;
  std::optional<std::string> ssh_password;
  std::optional<std::string> ssh_key_passphrase;
  ConnectionAdvancedOptions advanced;
};

ConnectionProfileInput read_connection_profile_input(const json::Json& v);
ConnectionProfileInput read_json(const json::Json& v, Tag<ConnectionProfileInput>);

bool is_hex_color(std::string_view text);

// The profile's sslMode for a connection string's "sslmode" value: libpq's six modes in any letter case,
// "allow" giving disable; nullopt for anything else.
std::optional<SslMode> ssl_mode_from_param(std::string_view value);

// Checks and normalises the input, writes its secrets under the profile's id and fills hasPassword and
// the timestamps. Reads the profile list, never changes it.
Result<ConnectionProfile> build_profile_from_input(ProfileState& state, ConnectionProfileInput input);

// The decimal seconds since 1970-01-01 UTC on the real-time clock ("0" before that).
std::string unix_seconds_now();

}  // namespace pelmora
