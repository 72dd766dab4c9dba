/*
 * Sets the TLS rules for the process and prepares the certificate files a connection needs.
 * ensure_tls_policy loads a fixed OpenSSL configuration once and tests that it took effect, and
 * build_tls_config calls it before touching any certificate. That function then gathers root
 * certificates for the verifying modes, writes them to one PEM bundle, and checks that a client
 * certificate and its key fit together. What comes out is a TlsConfig holding the mode and file
 * paths, not loaded keys, or a null pointer when TLS is disabled.
 */
#include "pg/connect/tls_config.hpp"

#include "util/files.hpp"

#include <libpq-fe.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <fmt/format.h>

namespace pelmora {

namespace fs = std::filesystem;

namespace {

// The fixed choice: TLS 1.3 suites, then the TLS 1.2 ECDHE AEAD suites; X25519, P-256, P-384.
// (The ML-KEM hybrid group needs OpenSSL 3.5 and is not offered.)
constexpr const char* kPolicy = R"(openssl_conf = pelmora_init
[pelmora_init]
ssl_conf = pelmora_ssl
[pelmora_ssl]
system_default = pelmora_tls
[pelmora_tls]
MinProtocol = TLSv1.2
MaxProtocol = TLSv1.3
Ciphersuites = TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256
CipherString = ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305
Groups = X25519:P-256:P-384
)";

// check_policy compares this list with the offered suites in exact order, so it must change
// together with kPolicy. The names differ for TLS 1.2 because SSL_CIPHER_standard_name returns the
// standard names, while the configuration takes OpenSSL's own.
constexpr std::array<const char*, 9> kSuites = {
    "TLS_AES_256_GCM_SHA384",
    "TLS_AES_128_GCM_SHA256",
    "TLS_CHACHA20_POLY1305_SHA256",
    "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384",
    "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
    "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256",
    "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384",
    "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
    "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256",
};

// Takes every entry off this thread's OpenSSL error queue, so the queue is empty afterwards and a
// second call in a row gives the fallback text.
std::string openssl_error_text() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    std::array<char, 256> buf{};
    ERR_error_string_n(e, buf.data(), buf.size());
    if (!out.empty()) out += "; ";
    out += buf.data();
  }
  return out.empty() ? "unknown TLS library error" : out;
}

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// These deleters let unique_ptr call the matching OpenSSL free function on every early return.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The supported_groups extension of a ClientHello record, or nothing when it cannot be read.
std::vector<unsigned> offered_groups(std::string_view rec) {
  // Reads beyond the end give 0, so a short or empty record needs no separate checks and ends as
  // an empty list.
  auto u8 = [&](std::size_t i) -> unsigned { return i < rec.size() ? static_cast<unsigned char>(rec[i]) : 0u; };
  auto u16 = [&](std::size_t i) { return (u8(i) << 8) | u8(i + 1); };
  // The fixed part is 43 bytes, so the session id length sits at offset 43; a 32-byte id moves i
  // to 76, where the cipher suite length begins.
  std::size_t i = 5 + 4 + 2 + 32;  // record header, handshake header, version, random
  i += 1 + u8(i);                  // session id
  i += 2 + u16(i);                 // cipher suites
  i += 1 + u8(i);                  // compression methods
  const std::size_t end = std::min(rec.size(), i + 2 + u16(i));
  // Each extension is a two-byte type, a two-byte length and a body of that length.
  for (i += 2; i + 4 <= end;) {
    const unsigned type = u16(i);
    const std::size_t len = u16(i + 2);
    if (type == 0x000a) {
      std::vector<unsigned> out;
      // The body opens with a two-byte list length, so the ids start at i + 6. Three groups make
      // len 8 and are read at i + 6, i + 8 and i + 10; i + 12 is past the body.
      for (std::size_t j = i + 6; j + 1 < i + 4 + len && j + 1 < end; j += 2) out.push_back(u16(j));
      return out;
    }
    i += 4 + len;
  }
  return {};
}

// Returns empty text when the policy holds, else the reason it does not. The test uses a new
// context because OpenSSL applies the system_default section when a context is created, which is
// also how contexts made elsewhere in the process pick it up.
std::string check_policy() {
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return openssl_error_text();
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  if (!ssl) return openssl_error_text();
  if (SSL_CTX_get_min_proto_version(ctx.get()) != TLS1_2_VERSION) return "the minimum protocol is not TLS 1.2";
  auto* ciphers = SSL_get_ciphers(ssl.get());
  std::vector<std::string> names;
  for (int i = 0; ciphers != nullptr && i < sk_SSL_CIPHER_num(ciphers); ++i)
    names.emplace_back(SSL_CIPHER_standard_name(sk_SSL_CIPHER_value(ciphers, i)));
  if (names != std::vector<std::string>(kSuites.begin(), kSuites.end()))
    return fmt::format("unexpected cipher suites: {}", fmt::join(names, ":"));
  // The groups a client offers show only in its hello: start a handshake into memory and read them.
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl.get(), in, out);  // the SSL owns both from here
  SSL_set_connect_state(ssl.get());
  // The return value is not looked at: with an empty input buffer the handshake cannot finish, but
  // by then the hello has been written to out.
  SSL_do_handshake(ssl.get());
  ERR_clear_error();
  char* data = nullptr;
  // data points into the memory of out, which lives as long as ssl does.
  const long len = BIO_get_mem_data(out, &data);
  const auto groups = offered_groups(std::string_view(data, len > 0 ? static_cast<std::size_t>(len) : 0));
  // x25519, secp256r1, secp384r1
  if (groups != std::vector<unsigned>{0x001d, 0x0017, 0x0018}) return "the key-exchange groups were not applied";
  return {};
}

Status load_policy() {
  // Let the library read its usual configuration first, so that nothing read later replaces ours.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  // Registers the built-in modules, among them the one that understands the ssl_conf section of
  // kPolicy.
  OPENSSL_load_builtin_modules();
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(kPolicy, -1));
  CONF* conf = NCONF_new(nullptr);
  long line = 0;
  // The chain stops at the first failure, so nothing is parsed without a buffer and nothing is
  // applied from text that did not parse.
  int ok = bio && conf && NCONF_load_bio(conf, bio.get(), &line) == 1 && CONF_modules_load(conf, nullptr, 0) > 0;
  NCONF_free(conf);
  if (!ok) return AppError::invalid_input(fmt::format("TLS setup failed: {}", openssl_error_text()));
  // Loading can succeed without every setting reaching a new context, so the effect itself is
  // checked.
  if (auto problem = check_policy(); !problem.empty())
    return AppError::invalid_input(fmt::format("TLS setup failed: {}", problem));
  // An encrypted client key never prompts on a terminal.
  PQsetSSLKeyPassHook_OpenSSL(PQdefaultSSLKeyPassHook_OpenSSL);
  return ok_status();
}

// Reads every PEM block of a file. A file that cannot be opened or holds malformed PEM is an error;
// blocks that are not certificates, or do not parse as one, are skipped.
Result<std::vector<X509Ptr>> read_pem_certs(const std::string& path, std::string& error) {
  // On failure the plain reason is also placed in error, so callers can put it in a message of
  // their own that names the path.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "rb"));
  if (!bio) {
    // errno is saved before any other call can change it.
    const int err = errno;
    ERR_clear_error();
    error = err != 0 ? os_error_text(err) : "cannot open the file";
    return AppError::invalid_input(error);
  }
  std::vector<X509Ptr> certs;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
      const auto e = ERR_peek_last_error();
      // Finding no further start line is the normal end of a file. A file without any PEM block
      // therefore gives an empty list and not an error, and callers that need a certificate check
      // for that.
      if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        break;
      }
      error = openssl_error_text();
      return AppError::invalid_input(error);
    }
    const std::string_view kind(name);
    if (kind == "CERTIFICATE" || kind == "X509 CERTIFICATE" || kind == "TRUSTED CERTIFICATE") {
      // The d2i functions advance the pointer they are given, so a copy is passed and data stays
      // valid for the free below.
      const unsigned char* p = data;
      // A trusted certificate carries extra trust settings after the certificate itself, which
      // only the AUX variant reads.
      X509* x = kind == "TRUSTED CERTIFICATE" ? d2i_X509_AUX(nullptr, &p, len) : d2i_X509(nullptr, &p, len);
      if (x != nullptr) certs.emplace_back(x);
      // A block that failed to parse must not leave its error behind for a later message to pick
      // up.
      ERR_clear_error();
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  return certs;
}

// Writes the certificates to a PEM file named by its content, in our private folder.
Result<std::string> write_bundle(const std::vector<X509Ptr>& certs) {
  // The file name holds the SHA-256 of the PEM text as 64 hex digits, so the same certificates in
  // the same order lead to the same file, which is reused if it exists.
  std::unique_ptr<BIO, BioFree> mem(BIO_new(BIO_s_mem()));
  for (const auto& c : certs) PEM_write_bio_X509(mem.get(), c.get());
  char* data = nullptr;
  const long len = BIO_get_mem_data(mem.get(), &data);
  const std::string pem(data, static_cast<std::size_t>(len));
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int md_len = 0;
  EVP_Digest(pem.data(), pem.size(), md.data(), &md_len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < md_len; ++i) hex += fmt::format("{:02x}", md[i]);
  PELMORA_TRY(auto dir, private_work_dir());
  const auto file = dir / fmt::format("roots-{}.pem", hex);
  if (fs::exists(file)) return file.string();
  // Written under a temporary name and then renamed in the same folder, so the final name does not
  // appear while the text is still being written.
  const auto tmp = dir / fmt::format("roots-{}.{}.tmp", hex, ::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << pem;
    if (!out.flush()) return AppError::io_message(fmt::format("cannot write {}", tmp.string()));
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) return AppError::io_from(ec);
  return file.string();
}

// Used for system locations, where a file that cannot be read or holds malformed PEM adds nothing
// and the search goes on.
void add_certs_of(const std::string& path, std::vector<X509Ptr>& into) {
  std::string ignored;
  auto certs = read_pem_certs(path, ignored);
  if (!certs.ok()) return;
  for (auto& c : certs.value()) into.push_back(std::move(c));
}

// Looks at the folder itself and not at its subfolders. Links to regular files count, so a
// certificate and its hashed link are both read and load_system_ca_roots removes the repeat. A
// folder that cannot be opened adds nothing.
void add_certs_in_folder(const fs::path& dir, std::vector<X509Ptr>& into) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (it->is_regular_file(fec)) add_certs_of(it->path().string(), into);
  }
}

bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

}  // namespace

// The outcome is kept for the life of the process: after a failure each later call returns the
// same error without trying again.
Status ensure_tls_policy() {
  static std::once_flag once;
  static std::optional<AppError> failure;
  std::call_once(once, [] {
    auto s = load_policy();
    if (!s.ok()) failure = s.error();
  });
  if (failure) return *failure;
  return ok_status();
}

AppError client_key_error(std::string_view path, std::string_view error) {
  return AppError::invalid_input(
      fmt::format("can't read the client key {} (it must be an unencrypted PEM key): {}", path, error));
}

AppError client_cert_error(std::string_view error) {
  return AppError::invalid_input(fmt::format("bad client certificate: {}", error));
}

// Returns the path of a PEM bundle, not the certificates. A CA file in the settings replaces the
// system's roots completely, and a problem with it is an error. Without one, the environment
// variables are used, or else the usual platform locations.
Result<std::string> load_system_ca_roots(const TlsOptions& settings) {
  std::vector<X509Ptr> roots;
  if (present(settings.ca_file)) {
    const auto& path = *settings.ca_file;
    std::string error;
    auto certs = read_pem_certs(path, error);
    if (!certs.ok()) return AppError::invalid_input(fmt::format("can't read the CA file {}: {}", path, error));
    roots = std::move(certs.value());
    if (roots.empty()) return AppError::invalid_input(fmt::format("no certificates found in {}", path));
  } else {
    const char* cert_file = std::getenv("SSL_CERT_FILE");
    const char* cert_dir = std::getenv("SSL_CERT_DIR");
    std::vector<std::string> dirs;
    if (cert_dir != nullptr) {
      std::string_view rest(cert_dir);
      while (true) {
        auto colon = rest.find(':');
        auto part = rest.substr(0, colon);
        // Empty parts are dropped, so /a::/b gives /a and /b.
        if (!part.empty()) dirs.emplace_back(part);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
    }
    // Once either variable names a source, the platform locations are not consulted, even if
    // nothing could be read from it.
    if (cert_file != nullptr || !dirs.empty()) {
      if (cert_file != nullptr) add_certs_of(cert_file, roots);
      for (const auto& d : dirs) add_certs_in_folder(d, roots);
    } else {
      static constexpr std::array<const char*, 8> files = {"/etc/ssl/certs/ca-certificates.crt",
                                                           "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
                                                           "/etc/pki/tls/certs/ca-bundle.crt",
                                                           "/etc/ssl/ca-bundle.pem",
                                                           "/etc/pki/tls/cacert.pem",
                                                           "/etc/ssl/cert.pem",
                                                           "/opt/etc/ssl/certs/ca-certificates.crt",
                                                           "/etc/ssl/certs/cacert.pem"};
      // Only the first bundle that exists is read, so the order of the list matters; the folders
      // below are read in addition to it.
      for (const char* f : files) {
        std::error_code ec;
        if (fs::exists(f, ec)) {
          add_certs_of(f, roots);
          break;
        }
      }
      for (const char* d : {"/etc/ssl/certs", "/etc/pki/tls/certs", "/etc/security/certificates"}) {
        std::error_code ec;
        if (fs::is_directory(d, ec)) add_certs_in_folder(d, roots);
      }
    }
    if (roots.empty())
      return AppError::invalid_input("no trusted CA certificates found on this system; choose a CA file");
  }
  // The same certificate read twice (a bundle and its hashed links) is kept once.
  std::vector<X509Ptr> unique;
  // X509_cmp returns 0 for equal certificates. The first copy is kept in its place, so the order,
  // and with it the bundle's name, depends on the order of reading.
  for (auto& c : roots) {
    bool seen = false;
    for (const auto& u : unique) seen = seen || X509_cmp(u.get(), c.get()) == 0;
    if (!seen) unique.push_back(std::move(c));
  }
  auto file = write_bundle(unique);
  if (!file.ok()) return AppError::invalid_input(fmt::format("TLS setup failed: {}", file.error().display()));
  return file;
}

// Disable returns before the policy is loaded, so a TLS setup failure cannot block a plain
// connection.
Result<std::shared_ptr<const TlsConfig>> build_tls_config(const TlsOptions& settings) {
  if (settings.ssl_mode == SslMode::Disable) return std::shared_ptr<const TlsConfig>();
  PELMORA_CHECK(ensure_tls_policy());
  auto config = std::make_shared<TlsConfig>();
  config->mode = settings.ssl_mode;
  // The other modes do not check the server's certificate, so a system without any roots is no
  // obstacle to them.
  if (settings.ssl_mode == SslMode::VerifyCa || settings.ssl_mode == SslMode::VerifyFull) {
    PELMORA_TRY(config->root_file, load_system_ca_roots(settings));
  }
  // A client certificate is used only when both paths are given.
  if (present(settings.cert_file) && present(settings.key_file)) {
    const auto& cert_path = *settings.cert_file;
    const auto& key_path = *settings.key_file;
    std::string error;
    auto chain = read_pem_certs(cert_path, error);
    if (!chain.ok())
      return AppError::invalid_input(fmt::format("can't read the client certificate {}: {}", cert_path, error));

    std::unique_ptr<BIO, BioFree> kbio(BIO_new_file(key_path.c_str(), "rb"));
    if (!kbio) {
      const int err = errno;
      ERR_clear_error();
      return client_key_error(key_path, err != 0 ? os_error_text(err) : "cannot open the file");
    }
    // A callback that gives no passphrase: an encrypted key fails to load instead of prompting.
    auto refuse = [](char*, int, int, void*) -> int { return 0; };
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(kbio.get(), nullptr, refuse, nullptr));
    if (!key) {
      // The error is peeked at and not removed, so openssl_error_text can still report it in the
      // last branch.
      const auto e = ERR_peek_last_error();
      std::string why;
      if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) why = "no private key found";
      else if (ERR_GET_LIB(e) == ERR_LIB_PEM &&
               (ERR_GET_REASON(e) == PEM_R_BAD_PASSWORD_READ || ERR_GET_REASON(e) == PEM_R_PROBLEMS_GETTING_PASSWORD))
        why = "the key is encrypted";
      else why = openssl_error_text();
      ERR_clear_error();
      return client_key_error(key_path, why);
    }
    // The pair must be usable together.
    std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    // Must come before the next check, which takes the first element of the chain.
    if (chain->empty()) return client_cert_error("no certificates found in the client certificate file");
    // The context is a throwaway that only tests the pair. The first certificate in the file is
    // the one matched against the key, so the client's own must precede any intermediates.
    if (!ctx || SSL_CTX_use_certificate(ctx.get(), chain->front().get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1)
      return client_cert_error(openssl_error_text());
    // Only the paths are kept; connect_params_for passes them on and the driver reads the files
    // itself.
    config->cert_file = cert_path;
    config->key_file = key_path;
  }
  return std::shared_ptr<const TlsConfig>(std::move(config));
}

}  // namespace pelmora
