/*
 * Plain value records that nest under ConnectionProfile, with defaults that the JSON readers keep
 * where a member may be absent. Equality is defaulted throughout, so a difference in any nested
 * member makes two profiles unequal.
 */
#pragma once
// The connection profile and the records nested in it. Profiles hold no secrets: the secret store keeps
// them under the profile's id, and the profile only records that they are there.
#include <cstdint>
#include <optional>
#include <string>

namespace pelmora {

enum class SourceKind { Uri, Manual };

// The kind decides which members count. The JSON writer emits only those, so values left in the
// others don't survive a round trip.
struct ConnectionSource {
  SourceKind kind = SourceKind::Manual;
  std::string host;        // manual
  std::uint16_t port = 0;  // manual
  std::string uri;         // uri
  bool operator==(const ConnectionSource&) const = default;
};

// A new mode needs a spelling in ssl_mode_text and an entry in the table of read_ssl_mode.
enum class SslMode { Disable, Prefer, Require, VerifyCa, VerifyFull };

struct TlsOptions {
  SslMode ssl_mode = SslMode::Prefer;
  std::optional<std::string> ca_file;
  std::optional<std::string> cert_file;
  std::optional<std::string> key_file;
  bool operator==(const TlsOptions&) const = default;
};

enum class SshAuthMethod { Password, PrivateKey, Agent };

struct SshTunnelOptions {
  bool enabled = false;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  SshAuthMethod auth_method = SshAuthMethod::Password;
  std::optional<std::string> private_key_path;
  bool private_key_has_passphrase = false;
  bool operator==(const SshTunnelOptions&) const = default;
};

struct ConnectionAdvancedOptions {
  std::optional<std::string> app_name;
  // Absent is distinct from zero: it is written as null, zero as 0.
  std::optional<std::uint64_t> connect_timeout_ms;
  std::optional<std::uint64_t> statement_timeout_ms;
  std::optional<std::string> search_path;
  bool pooler_mode = false;
  bool read_only = false;
  bool show_system_schemas = false;
  bool operator==(const ConnectionAdvancedOptions&) const = default;
};

struct ConnectionProfile {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  ConnectionSource source;
  std::optional<std::string> database;
  std::optional<std::string> username;
  bool has_password = false;
  TlsOptions tls;
  // No tunnel at all is written as null, while a disabled one keeps its settings with enabled set
  // to false.
  std::optional<SshTunnelOptions> ssh_tunnel;
  ConnectionAdvancedOptions advanced;
  std::string created_at;
  std::string updated_at;
  bool operator==(const ConnectionProfile&) const = default;
};

const char* ssl_mode_text(SslMode mode);
const char* ssh_auth_method_text(SshAuthMethod method);

}  // namespace pelmora
