#pragma once
// The connection configuration of a session, built once from the profile and shared read-only by all
// of the session's connections.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/source_params.hpp"
#include "error/result.hpp"
#include "models/profile.hpp"
#include "pg/connect/pg_client.hpp"
#include "pg/connect/tls_config.hpp"

namespace pelmora {

class SecretBackend;

struct DriverConfig {
  std::vector<std::string> hosts;
  std::vector<std::string> host_addrs;
  std::vector<std::uint16_t> ports;
  std::string user;
  std::optional<std::string> password;
  std::optional<std::string> options;
  std::string application_name;
  std::chrono::milliseconds connect_timeout{10000};
  SslMode ssl_mode = SslMode::Prefer;
};

struct SessionConfig {
  std::optional<std::uint64_t> statement_timeout_ms;
  // The schema list as sent: each name written as a quoted identifier.
  std::optional<std::string> search_path;
  bool read_only = false;
  bool pooler_mode = false;
  DriverConfig driver;
  std::string database;
  std::optional<std::string> ca_file;
  std::optional<std::string> cert_file;
  std::optional<std::string> key_file;
  SslMode ssl_mode = SslMode::Prefer;
  std::shared_ptr<const TlsConfig> tls;
};

Result<SessionConfig> build_client_config(const ConnectionProfile& profile, SecretBackend& secrets, bool through_tunnel,
                                          std::uint16_t tunnel_port);

// A search path text as a list of quoted identifiers, or nothing when the text is not a list of schema
// names. Unquoted names are folded to lower case as the server would; blank gives an empty text.
std::optional<std::string> quoted_search_path(std::string_view text);

// The one batch of session settings for a new connection (empty in pooler mode or with none set).
std::string session_settings_batch(const SessionConfig& config);

// The driver parameters for one connection to `database`, every one given explicitly.
ConnectParams connect_params_for(const SessionConfig& config, const std::string& database);

// Removes the driver's environment variables (PGHOST, PGPASSWORD, PGSERVICE, PGTZ, ...) from the
// process so the driver never reads them behind the profile's back; done once, before the first
// connection (and best at start-up, before other threads run).
void scrub_driver_environment();

}  // namespace pelmora
