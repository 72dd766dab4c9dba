#include "secrets/secret_backend.hpp"

#include <fmt/format.h>

namespace pelmora {

std::string_view secret_kind_text(SecretKind kind) {
  switch (kind) {
    case SecretKind::Password: return "password";
    case SecretKind::SshPassword: return "ssh-password";
    case SecretKind::SshKeyPassphrase: return "ssh-key-passphrase";
  }
  return "password";
}

std::string secret_entry_key(std::string_view profile_id, SecretKind kind) {
  return fmt::format("{}:{}", profile_id, secret_kind_text(kind));
}

Status SecretBackend::delete_all(std::string_view id) {
  for (auto kind : {SecretKind::Password, SecretKind::SshPassword, SecretKind::SshKeyPassphrase})
    PELMORA_CHECK(del(id, kind));
  return ok_status();
}

}  // namespace pelmora
