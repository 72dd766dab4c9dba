#pragma once
// The secret store: the three secrets a profile can have, kept under "{id}:{kind}" in the OS keychain or
// in the encrypted file. Failures are AppError::Secret with the store's own text.
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"

namespace pelmora {

enum class SecretKind { Password, SshPassword, SshKeyPassphrase };

std::string_view secret_kind_text(SecretKind kind);
std::string secret_entry_key(std::string_view profile_id, SecretKind kind);

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  virtual Status set(std::string_view id, SecretKind kind, std::string_view value) = 0;
  // Absent when nothing is stored under the key.
  virtual Result<std::optional<std::string>> get(std::string_view id, SecretKind kind) = 0;
  // Removing an absent entry succeeds.
  virtual Status del(std::string_view id, SecretKind kind) = 0;
  // Removes the password, then the SSH password, then the key passphrase; the first failure stops it.
  Status delete_all(std::string_view id);
};

struct SecretBackendInfo {
  bool encrypted_file = false;
};
inline constexpr std::string_view kEncryptedFileWarning =
    "No OS keychain was found (common on headless Linux). Secrets are encrypted at rest on disk instead, which "
    "is less secure than a real system keychain.";

}  // namespace pelmora
