#pragma once
// Secrets in one AES-256-GCM encrypted JSON file, secrets.enc.json, keyed by the 32 raw bytes of
// secret.key. Each member is base64(nonce(12) | ciphertext | tag(16)).
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "secrets/secret_backend.hpp"

namespace pelmora {

class EncryptedFileBackend final : public SecretBackend {
 public:
  // Creates the folder and secret.key (mode 0600) when absent, or reads the key. A failure is an
  // AppError::Message whose text is the failure text alone ("secret.key is corrupt (wrong length)", ...).
  static Result<std::unique_ptr<EncryptedFileBackend>> open(const std::filesystem::path& config_dir);
  ~EncryptedFileBackend() override;

  Status set(std::string_view id, SecretKind kind, std::string_view value) override;
  Result<std::optional<std::string>> get(std::string_view id, SecretKind kind) override;
  Status del(std::string_view id, SecretKind kind) override;

  const std::filesystem::path& path() const { return path_; }

 private:
  struct Token {
    explicit Token() = default;
  };

 public:
  EncryptedFileBackend(Token, const std::array<unsigned char, 32>& key, std::filesystem::path path);

 private:
  std::array<unsigned char, 32> key_;
  std::filesystem::path path_;
  // Serialises every read-change-write of the file (and cache fills), so concurrent writers lose nothing.
  std::mutex file_mutex_;
  std::shared_mutex cache_mutex_;
  std::unordered_map<std::string, std::string> cache_;
};

// The pieces of the file format, for tests and tools.
std::string base64_encode(std::string_view bytes);
// Strict standard base64 with padding; throws std::invalid_argument with the fault's description.
std::string base64_decode(std::string_view text);

}  // namespace pelmora
