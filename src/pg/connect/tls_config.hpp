#pragma once
// The TLS client configuration of a session: how the server's certificate is checked, the trusted
// roots, and the optional client certificate. The cipher suites, groups and protocol versions are the
// process-wide policy loaded once (`ensure_tls_policy`).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "error/result.hpp"
#include "models/profile.hpp"

namespace pelmora {

struct TlsConfig {
  SslMode mode = SslMode::Prefer;
  // A PEM file holding exactly the trusted roots (verify-ca and verify-full); empty otherwise.
  std::string root_file;
  // The client certificate chain and key files, when both are configured.
  std::optional<std::string> cert_file;
  std::optional<std::string> key_file;
};

// Loads our OpenSSL policy (cipher suites, groups, TLS 1.2 and 1.3) once and checks that it took
// effect; later calls give the first outcome.
Status ensure_tls_policy();

// Nothing for "disable", else the shared configuration, or `InvalidInput` with the user's message.
Result<std::shared_ptr<const TlsConfig>> build_tls_config(const TlsOptions& settings);

// The trusted roots for verification written to a PEM file of our own: from the CA file when one is
// given, else from SSL_CERT_FILE / SSL_CERT_DIR, else from the system's certificate files.
Result<std::string> load_system_ca_roots(const TlsOptions& settings);

AppError client_key_error(std::string_view path, std::string_view error);
AppError client_cert_error(std::string_view error);

}  // namespace pelmora
