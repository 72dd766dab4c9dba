#include "ssh_tunnel/private_key.hpp"

#include <libssh/libssh.h>
#include <openssl/evp.h>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/files.hpp"

namespace pelmora {

namespace {
std::string lower(std::string s) {
  // The library's texts are ASCII; other bytes are kept as they are.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return s;
}

bool openssh_key_encrypted(const std::string& text) {
  constexpr std::string_view begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  constexpr std::string_view end = "-----END OPENSSH PRIVATE KEY-----";
  auto b = text.find(begin);
  auto e = text.find(end);
  if (b == std::string::npos || e == std::string::npos || e < b) return false;
  std::string body;
  for (char c : std::string_view(text).substr(b + begin.size(), e - b - begin.size()))
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body.push_back(c);
  std::string raw(body.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                                reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
  if (n < 0) return false;
  raw.resize(static_cast<std::size_t>(n));
  constexpr std::string_view magic("openssh-key-v1\0", 15);
  if (raw.size() < magic.size() + 4 || std::string_view(raw).substr(0, magic.size()) != magic) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data()) + magic.size();
  const std::size_t len = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
  if (magic.size() + 4 + len > raw.size()) return false;
  return std::string_view(raw).substr(magic.size() + 4, len) != "none";
}

int refuse_prompt(const char*, char*, size_t, int, int, void*) { return -1; }
}  // namespace

bool key_file_is_encrypted(const std::string& path) {
  auto text = read_text_file(path);
  if (!text.ok()) return false;
  const auto& t = text.value();
  return t.find("Proc-Type: 4,ENCRYPTED") != std::string::npos ||
         t.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos || openssh_key_encrypted(t);
}

AppError describe_key_load_error(const std::string& library_text, bool passphrase_given) {
  const auto lowered = lower(library_text);
  if (!passphrase_given && lowered.find("encrypted") != std::string::npos)
    return AppError::ssh_tunnel("The private key is protected by a passphrase: fill in the key passphrase.");
  if (passphrase_given &&
      (lowered.find("cryptographic") != std::string::npos || lowered.find("decrypt") != std::string::npos))
    return AppError::ssh_tunnel("Couldn't unlock the private key: the passphrase is wrong.");
  return AppError::ssh_tunnel(fmt::format("failed to load private key: {}", library_text));
}

Result<ssh_key_struct*> load_private_key(const std::string& path, const std::optional<std::string>& passphrase) {
  ssh_key key = nullptr;
  const int rc = ssh_pki_import_privkey_file(path.c_str(), passphrase ? passphrase->c_str() : nullptr, &refuse_prompt,
                                             nullptr, &key);
  if (rc == SSH_OK) return key;
  // The library's own failure says nothing of the cause: name it from the file.
  std::string text;
  if (::access(path.c_str(), R_OK) != 0) {
    const int err = errno;
    text = fmt::format("{}: {} (os error {})", path, std::strerror(err), err);
  } else if (key_file_is_encrypted(path)) {
    text = passphrase ? "could not decrypt the key with the passphrase given" : "the key file is encrypted";
  } else {
    text = "the file does not hold a supported private key";
  }
  return describe_key_load_error(text, passphrase.has_value());
}

}  // namespace pelmora
