#include "ssh_tunnel/tunnel.hpp"

#include <fcntl.h>
#include <libssh/libssh.h>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>

#include "connection/source_params.hpp"
#include "models/profile.hpp"
#include "secrets/secret_backend.hpp"
#include "ssh_tunnel/host_key.hpp"
#include "ssh_tunnel/private_key.hpp"
#include "ssh_tunnel/ssh_link.hpp"
#include "util/files.hpp"

namespace pelmora {

using boost::system::error_code;
using Signal = asio::experimental::concurrent_channel<void(error_code)>;

// The forwarder task: accepts on the listener until stopped, handing each connection to the link.
// The task and `stop` both run on one strand, so the acceptor is never touched from two threads, and a
// stop is a flag plus a closed acceptor: it cannot be lost the way a message racing a finished accept can.
class TunnelForwarder : public std::enable_shared_from_this<TunnelForwarder> {
 public:
  TunnelForwarder(asio::ip::tcp::acceptor acceptor, std::shared_ptr<SshLink> link)
      : acceptor_(std::move(acceptor)), link_(std::move(link)), port_(acceptor_.local_endpoint().port()) {}

  std::uint16_t port() const { return port_; }
  const asio::strand<asio::any_io_executor>& strand() const { return strand_; }
  // Called from destructors: a failure to post (out of memory) leaves the port open until the app ends.
  void stop() noexcept {
    try {
      asio::post(strand_, [self = shared_from_this()] {
        self->stopped_ = true;
        error_code ignored;
        self->acceptor_.close(ignored);  // new connections to the port are refused from now on
      });
    } catch (const std::exception&) {
    }
  }
  Task<void> finished() { co_await done_.async_receive(asio::as_tuple(asio::use_awaitable)); }

  Task<void> run() {
    auto self = shared_from_this();
    while (!stopped_) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (stopped_) break;
      if (ec) continue;  // an accept failure is skipped
      error_code pec;
      const auto peer = socket.remote_endpoint(pec);
      if (pec) continue;
      const int fd = socket.release(pec);
      if (pec) continue;
      link_->forward(fd, peer.address().to_string(), peer.port());
    }
    error_code ignored;
    acceptor_.close(ignored);
    link_.reset();
    done_.try_send(error_code{});
  }

 private:
  asio::strand<asio::any_io_executor> strand_{asio::make_strand(Runtime::get().executor())};
  asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<SshLink> link_;
  std::uint16_t port_;
  bool stopped_ = false;  // read and written on the strand only
  Signal done_{Runtime::get().executor(), 1};
};

SshTunnel::SshTunnel(std::shared_ptr<TunnelForwarder> forwarder) : forwarder_(std::move(forwarder)) {}

SshTunnel& SshTunnel::operator=(SshTunnel&& o) noexcept {
  if (this != &o) {
    if (forwarder_) forwarder_->stop();
    forwarder_ = std::move(o.forwarder_);
  }
  return *this;
}

SshTunnel::~SshTunnel() {
  if (forwarder_) forwarder_->stop();
}

std::uint16_t SshTunnel::local_port() const { return forwarder_ ? forwarder_->port() : 0; }

Task<void> shutdown_tunnel(SshTunnel tunnel) {
  auto forwarder = tunnel.take_forwarder();
  if (!forwarder) co_return;
  forwarder->stop();
  co_await forwarder->finished();
}

namespace {

struct SessionFree {
  void operator()(ssh_session s) const {
    ssh_disconnect(s);
    ssh_free(s);
  }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionFree>;

struct Credential {
  SshAuthMethod method = SshAuthMethod::Password;
  std::string password;
  std::string key_path;
  std::optional<std::string> passphrase;
};

std::string ssh_error_text(ssh_session s) {
  const char* e = ssh_get_error(s);
  return e != nullptr && *e != '\0' ? e : "unknown SSH error";
}

Result<std::string> server_fingerprint(ssh_session s) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK) return AppError::ssh_tunnel(ssh_error_text(s));
  unsigned char* hash = nullptr;
  size_t len = 0;
  const int rc = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len);
  ssh_key_free(key);
  if (rc != 0) return AppError::ssh_tunnel("cannot compute the server key's fingerprint");
  char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  ssh_clean_pubkey_hash(&hash);
  if (fp == nullptr) return AppError::ssh_tunnel("cannot compute the server key's fingerprint");
  std::string out(fp);
  ssh_string_free_char(fp);
  return out;
}

// Connects, checks and records the host key, writes the known-hosts file and authenticates: blocking
// work, run on the blocking pool.
Result<SessionPtr> open_ssh(const SshTunnelOptions& o, const Credential& cred, KnownHosts& known_hosts) {
  SessionPtr s(ssh_new());
  if (!s) return AppError::ssh_tunnel("cannot create an SSH session");
  const bool process_config = false;
  const unsigned int port = o.port;
  const auto& absent = absent_file_path();
  ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &process_config);
  ssh_options_set(s.get(), SSH_OPTIONS_HOST, o.host.c_str());
  ssh_options_set(s.get(), SSH_OPTIONS_PORT, &port);
  ssh_options_set(s.get(), SSH_OPTIONS_USER, o.username.c_str());
  // The user's known_hosts files would reorder the host-key algorithms; trust is ours alone.
  ssh_options_set(s.get(), SSH_OPTIONS_KNOWNHOSTS, absent.c_str());
  ssh_options_set(s.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, absent.c_str());
  if (ssh_options_set(s.get(), SSH_OPTIONS_HOSTKEYS,
                      "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
                      "rsa-sha2-256,ssh-rsa") != SSH_OK)
    ssh_options_set(s.get(), SSH_OPTIONS_HOSTKEYS,
                    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
                    "rsa-sha2-256");
  // RSA keys sign with rsa-sha2-256.
  ssh_options_set(s.get(), SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES,
                  "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-256");

  if (ssh_connect(s.get()) != SSH_OK) return AppError::ssh_tunnel(ssh_error_text(s.get()));
  PELMORA_TRY(auto fingerprint, server_fingerprint(s.get()));
  if (auto mismatch = check_server_key(known_hosts, fmt::format("{}:{}", o.host, o.port), fingerprint))
    return AppError::ssh_tunnel(host_key_mismatch_message(*mismatch));
  PELMORA_CHECK(save_known_hosts(known_hosts));

  int rc = SSH_AUTH_ERROR;
  switch (cred.method) {
    case SshAuthMethod::Agent: return AppError::ssh_tunnel("SSH agent authentication is not yet supported");
    case SshAuthMethod::Password: rc = ssh_userauth_password(s.get(), nullptr, cred.password.c_str()); break;
    case SshAuthMethod::PrivateKey: {
      PELMORA_TRY(ssh_key key, load_private_key(cred.key_path, cred.passphrase));
      rc = ssh_userauth_publickey(s.get(), nullptr, key);
      ssh_key_free(key);
      break;
    }
  }
  if (rc == SSH_AUTH_ERROR) return AppError::ssh_tunnel(ssh_error_text(s.get()));
  if (rc != SSH_AUTH_SUCCESS) return AppError::ssh_tunnel("SSH authentication failed");
  return s;
}

}  // namespace

Task<Result<std::optional<SshTunnel>>> connect_through_ssh_tunnel(const ConnectionProfile& profile,
                                                                  SecretBackend& secrets,
                                                                  std::shared_ptr<KnownHosts> known_hosts) {
  if (!profile.ssh_tunnel || !profile.ssh_tunnel->enabled) co_return std::optional<SshTunnel>();
  const SshTunnelOptions options = *profile.ssh_tunnel;
  PELMORA_CO_TRY(auto src, parse_connection_string(profile.source));
  std::string db_host = src.hosts.empty() ? "localhost" : src.hosts.front();
  if (db_host.starts_with("/")) co_return AppError::invalid_input("SSH tunneling to a Unix socket is not supported");
  const std::uint16_t db_port = src.ports.empty() ? std::uint16_t{5432} : src.ports.front();

  Credential cred;
  cred.method = options.auth_method;
  if (options.auth_method == SshAuthMethod::Password) {
    auto read = co_await run_blocking([&] { return secrets.get(profile.id, SecretKind::SshPassword); });
    PELMORA_CO_TRY(auto pw, std::move(read));
    if (!pw) co_return AppError::invalid_input("SSH password not set");
    cred.password = std::move(*pw);
  } else if (options.auth_method == SshAuthMethod::PrivateKey) {
    if (!options.private_key_path) co_return AppError::invalid_input("SSH private key path not set");
    cred.key_path = *options.private_key_path;
    if (options.private_key_has_passphrase) {
      auto read = co_await run_blocking([&] { return secrets.get(profile.id, SecretKind::SshKeyPassphrase); });
      PELMORA_CO_TRY(auto pass, std::move(read));
      cred.passphrase = std::move(pass);
    }
  }

  auto opened = co_await run_blocking([&] { return open_ssh(options, cred, *known_hosts); });
  if (!opened.ok()) co_return opened.take_error();

  asio::ip::tcp::acceptor acceptor(Runtime::get().executor());
  error_code ec;
  const asio::ip::tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(local.protocol(), ec);
  if (!ec) acceptor.bind(local, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) acceptor.local_endpoint(ec);
  if (ec) co_return AppError::io_from(ec);

  auto link = SshLink::start(std::move(opened).value().release(), std::move(db_host), db_port);
  auto forwarder = std::make_shared<TunnelForwarder>(std::move(acceptor), std::move(link));
  asio::co_spawn(forwarder->strand(), forwarder->run(), RethrowFatal{});
  co_return std::optional<SshTunnel>(SshTunnel(std::move(forwarder)));
}

}  // namespace pelmora
