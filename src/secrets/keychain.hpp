#pragma once
// The OS keychain over the Secret Service (libsecret): service "pelmora", account "{id}:{kind}".
#include <optional>
#include <string>

#include "secrets/secret_backend.hpp"

namespace pelmora {

// Whether the keychain can be used: nullopt when it can, else the reason. Evaluated once per process: the
// Secret Service must answer a ping within 2 s, open a session within a bounded time, and have an
// unlocked default collection (a missing or locked one would refuse every write).
const std::optional<std::string>& keychain_ready();
// Whether keychain_ready() has its answer, so that asking it would not wait.
bool keychain_readiness_known();

class KeychainBackend final : public SecretBackend {
 public:
  Status set(std::string_view id, SecretKind kind, std::string_view value) override;
  Result<std::optional<std::string>> get(std::string_view id, SecretKind kind) override;
  Status del(std::string_view id, SecretKind kind) override;
};

}  // namespace pelmora
