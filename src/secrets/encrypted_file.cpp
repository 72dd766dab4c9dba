/*
 * Keeps secrets on disk as a JSON object of base64 texts, each an AES-256-GCM sealed value, with
 * the 32-byte key in a separate file of the same directory. Opening the backend comes first, as it
 * creates or loads that key. A write seals the value, loads the whole map, changes one member,
 * saves the whole map and then updates the cache; a read that misses the cache loads, decodes and
 * decrypts. file_mutex_ covers each such pass over the file and cache_mutex_ the decrypted values;
 * where both are held, file_mutex_ is taken first.
 */
#include "secrets/encrypted_file.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "json/read.hpp"
#include "logging/panic.hpp"
#include "util/files.hpp"

namespace pelmora {

namespace {

constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
// GCM's limit for one message, 2^39 - 256 bits, in bytes.
constexpr std::uint64_t kMaxPlaintext = (std::uint64_t{1} << 36) - 32;
constexpr std::string_view kCipherFailure = "aead::Error";

// The system's text of an Io error, without the "io error: " of its display.
std::string io_text(const AppError& e) {
  auto text = e.display();
  constexpr std::string_view prefix = "io error: ";
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  return text;
}

void random_bytes(unsigned char* out, std::size_t n) {
  // RAND_bytes signals success only with 1; both 0 and -1 are failures.
  if (RAND_bytes(out, static_cast<int>(n)) != 1) panic("the system's random source failed");
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The result is nonce, ciphertext and tag in one string: a 5-byte value gives 12 + 5 + 16 = 33
// bytes. open_sealed relies on this layout, so a change here makes stored entries unreadable.
Result<std::string> seal(const std::array<unsigned char, 32>& key, std::string_view plain) {
  if (plain.size() > kMaxPlaintext) return AppError::secret(std::string(kCipherFailure));
  std::string out(kNonceLen + plain.size() + kTagLen, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  // Each call needs a new nonce, since GCM loses its protection when one is used twice under the
  // same key.
  random_bytes(bytes, kNonceLen);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // No nonce length is set because 12 bytes is the GCM default. The tag can be fetched only after
  // the final step, which adds no bytes of its own in this mode.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes + kNonceLen, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes + kNonceLen + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, bytes + kNonceLen + plain.size()) != 1)
    return AppError::secret(std::string(kCipherFailure));
  return out;
}

Result<std::string> open_sealed(const std::array<unsigned char, 32>& key, std::string_view sealed) {
  if (sealed.size() < kNonceLen) return AppError::secret("corrupt secret entry");
  // 28 bytes is the smallest valid entry, the sealed form of an empty value; there cipher_len is
  // 0.
  if (sealed.size() < kNonceLen + kTagLen) return AppError::secret(std::string(kCipherFailure));
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  const std::size_t cipher_len = sealed.size() - kNonceLen - kTagLen;
  std::string plain(cipher_len, '\0');
  std::array<unsigned char, kTagLen> tag{};
  std::memcpy(tag.data(), bytes + kNonceLen + cipher_len, kTagLen);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The tag has to be set before the final step, because that step compares it and fails on a
  // changed entry or a different key.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytes + kNonceLen,
                        static_cast<int>(cipher_len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1) {
    // The update step has already written plaintext into the buffer before the tag was checked, so
    // it is wiped on failure.
    OPENSSL_cleanse(plain.data(), plain.size());
    return AppError::secret(std::string(kCipherFailure));
  }
  if (!is_valid_utf8(plain)) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return AppError::secret("invalid utf-8 sequence in the decrypted secret");
  }
  return plain;
}

using SecretMap = json::Json;  // an object of texts

Result<SecretMap> load_secret_file(const std::filesystem::path& path) {
  // Starting from an empty object lets the first set create the file.
  if (!status_readable(path)) return SecretMap::object();
  auto text = read_text_file(path);
  if (!text.ok()) return AppError::secret(io_text(text.error()));
  try {
    auto doc = json::parse_text(*text);
    if (!doc.is_object()) json::invalid_type(doc, "a map");
    // With every member checked here, get can read an entry as a string without testing its type
    // again.
    for (const auto& [k, v] : doc.items())
      if (!v.is_string()) json::invalid_type(v, "a string");
    return doc;
  } catch (const json::ReadError& e) {
    return AppError::secret(e.what());
  }
}

Status save_secret_file(const std::filesystem::path& path, const SecretMap& map) {
  auto temp = path;
  temp += ".tmp";
  ::unlink(temp.c_str());  // a stale temporary file would keep its own mode
  auto written = replace_file(path, temp, map.dump(2), 0600);
  if (!written.ok()) return AppError::secret(io_text(written.error()));
  // Runs after the replacement, so an error from here means the new content is already in place.
  if (::chmod(path.c_str(), 0600) != 0) return AppError::secret(io_text(AppError::io_from_errno(errno)));
  return ok_status();
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Four characters for each started group of three bytes: 4 bytes give 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Strict decoding: the length must be a multiple of 4, padding may stand only in the last two
// places of the last group, and unused bits must be zero. Violations throw std::invalid_argument,
// which get turns into a secret error; empty text gives an empty string.
std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) throw std::invalid_argument("Invalid input length.");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      if (c == '=' && last && k >= 2) {
        ++pad;
        v[k] = 0;
        continue;
      }
      v[k] = value(c);
      // The pad test rejects a symbol that follows padding, as in "QQ=A"; a "=" in an earlier
      // place fails because value gives -1 for it.
      if (v[k] < 0 || pad > 0)
        throw std::invalid_argument(fmt::format("Invalid symbol {}, offset {}.",
                                                static_cast<int>(static_cast<unsigned char>(c)),
                                                i + static_cast<std::size_t>(k)));
    }
    const unsigned n = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                       (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
    // Bits that padding discards must be zero, so a byte string has one accepted spelling: "QQ=="
    // gives n = 0x410000 and passes, while "QR==" gives 0x411000 and is refused at offset 0 + 3 -
    // 2 = 1.
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0))
      throw std::invalid_argument("Invalid last symbol, offset " +
                                  std::to_string(i + 3 - static_cast<std::size_t>(pad)) + ".");
  }
  return out;
}

EncryptedFileBackend::EncryptedFileBackend(Token, const std::array<unsigned char, 32>& key, std::filesystem::path path)
    : key_(key), path_(std::move(path)) {}

// Wipes the key with OPENSSL_cleanse, which the compiler does not remove as a dead write the way
// it may a plain memset.
EncryptedFileBackend::~EncryptedFileBackend() { OPENSSL_cleanse(key_.data(), key_.size()); }

Result<std::unique_ptr<EncryptedFileBackend>> EncryptedFileBackend::open(const std::filesystem::path& config_dir) {
  if (auto made = create_dir_all(config_dir); !made.ok()) return AppError::message(io_text(made.error()));
  const auto key_path = config_dir / "secret.key";
  std::array<unsigned char, 32> key{};
  // The stored entries depend on this key: under another one their tag check fails. A new key
  // therefore reaches the disk before a backend is built with it, and a failed write returns no
  // backend.
  if (!status_readable(key_path)) {
    random_bytes(key.data(), key.size());
    auto temp = key_path;
    temp += ".tmp";
    ::unlink(temp.c_str());
    auto written =
        replace_file(key_path, temp, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), 0600);
    if (!written.ok()) {
      OPENSSL_cleanse(key.data(), key.size());
      return AppError::message(io_text(written.error()));
    }
  } else {
    auto bytes = read_file(key_path);
    if (!bytes.ok()) return AppError::message(io_text(bytes.error()));
    // Exactly 32 raw bytes are expected, so even a trailing newline added by an editor is refused.
    if (bytes->size() != key.size()) {
      OPENSSL_cleanse(bytes->data(), bytes->size());
      return AppError::message("secret.key is corrupt (wrong length)");
    }
    std::memcpy(key.data(), bytes->data(), key.size());
    OPENSSL_cleanse(bytes->data(), bytes->size());
  }
  auto backend = std::make_unique<EncryptedFileBackend>(Token{}, key, config_dir / "secrets.enc.json");
  // The backend holds its own copy by now, so the local one is wiped.
  OPENSSL_cleanse(key.data(), key.size());
  return backend;
}

Status EncryptedFileBackend::set(std::string_view id, SecretKind kind, std::string_view value) {
  const auto key = secret_entry_key(id, kind);
  PELMORA_TRY(auto sealed, seal(key_, value));
  const auto member = base64_encode(sealed);
  // Held from load to save, so that two concurrent calls cannot both start from the same map and
  // lose one of the changes. Sealing is done before, outside the lock.
  std::lock_guard file_lock(file_mutex_);
  PELMORA_TRY(auto map, load_secret_file(path_));
  map[key] = member;
  PELMORA_CHECK(save_secret_file(path_, map));
  // Reached only after a successful save, so a failed one leaves the cached value as it was.
  std::unique_lock cache_lock(cache_mutex_);
  cache_[key] = std::string(value);
  return ok_status();
}

Result<std::optional<std::string>> EncryptedFileBackend::get(std::string_view id, SecretKind kind) {
  const auto key = secret_entry_key(id, kind);
  {
    // This shared lock ends with the block, before file_mutex_ is taken; holding it longer would
    // reverse the lock order of set and del and could deadlock.
    std::shared_lock cache_lock(cache_mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) return std::optional<std::string>(it->second);
  }
  std::lock_guard file_lock(file_mutex_);
  PELMORA_TRY(auto map, load_secret_file(path_));
  auto it = map.find(key);
  // An absent entry is a success with an empty optional. It is not cached, so asking again reads
  // the file again.
  if (it == map.end()) return std::optional<std::string>{};
  std::string sealed;
  try {
    sealed = base64_decode(it->get<std::string>());
  } catch (const std::invalid_argument& e) {
    return AppError::secret(e.what());
  }
  PELMORA_TRY(auto plain, open_sealed(key_, sealed));
  // file_mutex_ is still held here; otherwise a del could finish between the file read and this
  // insert, and the deleted value would return to the cache.
  std::unique_lock cache_lock(cache_mutex_);
  cache_[key] = plain;
  return std::optional<std::string>(std::move(plain));
}

// There is no check that the entry exists; the file is rewritten either way.
Status EncryptedFileBackend::del(std::string_view id, SecretKind kind) {
  const auto key = secret_entry_key(id, kind);
  std::lock_guard file_lock(file_mutex_);
  PELMORA_TRY(auto map, load_secret_file(path_));
  map.erase(key);
  PELMORA_CHECK(save_secret_file(path_, map));
  // The cache entry goes after the file entry, so until then a concurrent get may still return the
  // old value.
  std::unique_lock cache_lock(cache_mutex_);
  cache_.erase(key);
  return ok_status();
}

}  // namespace pelmora
