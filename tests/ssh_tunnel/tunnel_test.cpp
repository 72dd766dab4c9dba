/*
 * These tests open PostgreSQL sessions through an SSH server named by environment variables and
 * check logins, host key handling, refused forwarding and cancelling. The fixture puts the SSH
 * password into the secret store and builds profiles with the tunnel switched on; a test then
 * changes the profile, the store or the known hosts before it connects. Known host keys live in a
 * map under a mutex and in a JSON file beside it, so the tests look at both. Coroutines are driven
 * to their end by run_sync.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "pg/pg_fixture.hpp"
#include "ssh_tunnel/host_key.hpp"
#include "ssh_tunnel/tunnel.hpp"
#include "state/run_cancellable.hpp"

namespace pelmora {
namespace {

using testing::must_env;
using testing::run_sync;

// Connects to 127.0.0.1:port; the socket, or -1 when refused.
int tcp_connect(std::uint16_t port) {
  // The caller owns a returned socket and has to close it; after a failed connect it is closed
  // here.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A port nothing listens on.
std::uint16_t closed_port() {
  // The port stays 0 in the zeroed address, so bind lets the kernel pick a free one and
  // getsockname reads back which. The socket does not listen and is closed before the return, so a
  // later connect is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class Tunnel : public testing::PgPeer {
 protected:
  void SetUp() override {
    PgPeer::SetUp();
    // A skip in the base SetUp leaves only that function, so it has to be asked about before going
    // on to the store.
    if (IsSkipped()) return;
    if (!testing::test_env("PELMORA_TEST_SSH_PORT")) GTEST_SKIP() << "sshd peer not configured";
    ASSERT_TRUE(store->set("p1", SecretKind::SshPassword, must_env("PELMORA_TEST_SSH_PASSWORD")).ok());
    host_key = fmt::format("{}:{}", must_env("PELMORA_TEST_SSH_HOST"), must_env("PELMORA_TEST_SSH_PORT"));
  }
  // Password logins take their secret from the store, not from the profile. For PrivateKey the
  // caller still has to fill in the key path.
  ConnectionProfile tunnelled(SshAuthMethod method = SshAuthMethod::Password) {
    auto p = testing::pg_profile();
    SshTunnelOptions t;
    t.enabled = true;
    t.host = must_env("PELMORA_TEST_SSH_HOST");
    t.port = static_cast<std::uint16_t>(std::stoi(must_env("PELMORA_TEST_SSH_PORT")));
    t.username = must_env("PELMORA_TEST_SSH_USER");
    t.auth_method = method;
    p.ssh_tunnel = t;
    return p;
  }
  std::string host_key;
};

TEST_F(Tunnel, PasswordLoginRecordsTheHostKeyAndDisconnectClosesThePort) {
  auto s = open_ok(tunnelled());
  ASSERT_TRUE(s);
  EXPECT_EQ(value(first_client(*s), "SELECT 1"), "1");
  {
    std::lock_guard l(known->mutex);
    ASSERT_EQ(known->map.count(host_key), 1u);
    EXPECT_EQ(known->map[host_key], must_env("PELMORA_TEST_SSH_FP_ED25519"));
    // "SHA256:" is 7 characters, and a 32-byte digest in base64 without padding is 43, which makes
    // 50.
    EXPECT_EQ(known->map[host_key].size(), 50u);
  }
  // The whole text is compared, so the two-space indent and the missing final newline are part of
  // what is checked.
  EXPECT_EQ(testing::read_file_text(known->path),
            fmt::format("{{\n  \"{}\": \"{}\"\n}}", host_key, must_env("PELMORA_TEST_SSH_FP_ED25519")));
  const auto port = s->tunnel->local_port();
  // Shows that the port accepts connections while the session is open; without this the refusal
  // after closing would prove nothing.
  const int probe = tcp_connect(port);
  EXPECT_GE(probe, 0);
  if (probe >= 0) ::close(probe);
  run_sync(close_session(*s));
  EXPECT_EQ(tcp_connect(port), -1) << "the tunnel port still accepts connections";
}

TEST_F(Tunnel, PrivateKeyLogins) {
  // Locked keys are tried with the right passphrase, with none and with a wrong one. No passphrase
  // means both that the profile says the key has none and that the store holds none, which must
  // give a different message from a wrong one.
  struct Case {
    std::string key;
    std::optional<std::string> passphrase;
    std::string error;  // empty: success
  } cases[] = {
      {must_env("PELMORA_TEST_SSH_KEY_ED25519"), must_env("PELMORA_TEST_SSH_KEY_ED25519_PASS"), ""},
      {must_env("PELMORA_TEST_SSH_KEY_RSA_PEM"), must_env("PELMORA_TEST_SSH_KEY_RSA_PEM_PASS"), ""},
      {must_env("PELMORA_TEST_SSH_KEY_RSA"), std::nullopt, ""},
      {must_env("PELMORA_TEST_SSH_KEY_ED25519"), std::nullopt,
       "ssh tunnel error: The private key is protected by a passphrase: fill in the key passphrase."},
      {must_env("PELMORA_TEST_SSH_KEY_RSA_PEM"), std::nullopt,
       "ssh tunnel error: The private key is protected by a passphrase: fill in the key passphrase."},
      {must_env("PELMORA_TEST_SSH_KEY_ED25519"), "wrong",
       "ssh tunnel error: Couldn't unlock the private key: the passphrase is wrong."},
      {must_env("PELMORA_TEST_SSH_KEY_RSA_PEM"), "wrong",
       "ssh tunnel error: Couldn't unlock the private key: the passphrase is wrong."},
  };
  for (const auto& c : cases) {
    auto p = tunnelled(SshAuthMethod::PrivateKey);
    p.ssh_tunnel->private_key_path = c.key;
    p.ssh_tunnel->private_key_has_passphrase = c.passphrase.has_value();
    // The store outlives each row, so a passphrase left by the row before would otherwise unlock
    // the key. Deleting has to succeed even when nothing is stored, as in the first row.
    ASSERT_TRUE(store->del("p1", SecretKind::SshKeyPassphrase).ok());
    if (c.passphrase) ASSERT_TRUE(store->set("p1", SecretKind::SshKeyPassphrase, *c.passphrase).ok());
    auto s = open(p);
    const auto what = fmt::format("{} / {}", c.key, c.passphrase.value_or("(none)"));
    if (c.error.empty()) {
      ASSERT_TRUE(s.ok()) << what << ": " << s.error().display();
      EXPECT_EQ(value(first_client(*s.value()), "SELECT 1"), "1") << what;
      run_sync(close_session(*s.value()));
    } else {
      ASSERT_FALSE(s.ok()) << what;
      EXPECT_EQ(s.error().display(), c.error) << what;
    }
  }
  auto missing = tunnelled(SshAuthMethod::PrivateKey);
  missing.ssh_tunnel->private_key_path = "/no/such/key";
  // Only the start of the message is fixed here; the reason after it is left open.
  EXPECT_TRUE(open(missing).error().display().starts_with("ssh tunnel error: failed to load private key: "));
}

TEST_F(Tunnel, RefusalsBeforeAndAfterTheHandshake) {
  // Replaces the password the fixture stored. Authentication comes after the key exchange, so the
  // server's key is already known when the login fails.
  ASSERT_TRUE(store->set("p1", SecretKind::SshPassword, "wrong").ok());
  EXPECT_EQ(open(tunnelled()).error().display(), "ssh tunnel error: SSH authentication failed");
  {
    std::lock_guard l(known->mutex);
    EXPECT_EQ(known->map.count(host_key), 1u);  // recorded by the handshake all the same
  }
  EXPECT_EQ(open(tunnelled(SshAuthMethod::Agent)).error().display(),
            "ssh tunnel error: SSH agent authentication is not yet supported");
  ASSERT_TRUE(store->del("p1", SecretKind::SshPassword).ok());
  EXPECT_EQ(open(tunnelled()).error().display(), "invalid input: SSH password not set");
  auto no_key = tunnelled(SshAuthMethod::PrivateKey);
  EXPECT_EQ(open(no_key).error().display(), "invalid input: SSH private key path not set");
  auto socket = tunnelled();
  // A host that starts with a slash is a socket folder. The password is still deleted at this
  // point, so this message also shows that the host is checked before the password is looked up.
  socket.source.host = "/var/run/postgresql";
  EXPECT_EQ(open(socket).error().display(), "invalid input: SSH tunneling to a Unix socket is not supported");
}

TEST_F(Tunnel, ChangedHostKeyIsRefusedWithBothFingerprints) {
  // Has the length of a genuine fingerprint, so it is refused for its value and not for its shape.
  const std::string stale = "SHA256:" + std::string(43, 'A');
  {
    std::lock_guard l(known->mutex);
    known->map[host_key] = stale;
  }
  auto s = open(tunnelled());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().display(),
            fmt::format("ssh tunnel error: SSH host key mismatch! Expected fingerprint {}, got {}. This could mean the "
                        "server was reconfigured, or an attacker is intercepting the connection. Remove the stale "
                        "entry from ssh_known_hosts.json only if you're sure the change is legitimate.",
                        stale, must_env("PELMORA_TEST_SSH_FP_ED25519")));
  // The stale entry was put only into the map, so a file here could only come from the refused
  // connection.
  EXPECT_FALSE(std::filesystem::exists(known->path)) << "the file was written after a refused key";
  std::lock_guard l(known->mutex);
  EXPECT_EQ(known->map[host_key], stale);
}

TEST_F(Tunnel, UnreadableKnownHostsFileIsSetAsideNotOverwritten) {
  // The JSON breaks off inside a string. Recording the host key during the login then has to write
  // a new file without losing these bytes.
  testing::write_file_text(known->path, "{\"127.0.0.1:22\": \"SHA256:broken");
  auto s = open_ok(tunnelled());
  ASSERT_TRUE(s);
  EXPECT_TRUE(read_known_hosts(testing::read_file_text(known->path)).has_value());
  int aside = 0;
  // The part of the name after the hyphen is not fixed, so the copy is found by its prefix, and
  // the count makes sure that there is exactly one.
  for (const auto& e : std::filesystem::directory_iterator(known->path.parent_path()))
    if (e.path().filename().string().starts_with("ssh_known_hosts.json.unreadable-")) {
      ++aside;
      EXPECT_EQ(testing::read_file_text(e.path()), "{\"127.0.0.1:22\": \"SHA256:broken");
    }
  EXPECT_EQ(aside, 1);
}

TEST_F(Tunnel, RefusedForwardingClosesTheLocalConnectionAndFailsTheConnect) {
  auto p = tunnelled();
  p.source.port = closed_port();  // the SSH server cannot open the channel
  // The SSH login itself works, so the tunnel comes up although its target is closed. The failure
  // shows only once a local connection asks for a channel.
  auto t = run_sync(connect_through_ssh_tunnel(p, *store, known));
  ASSERT_TRUE(t.ok()) << t.error().display();
  ASSERT_TRUE(t.value());
  const int fd = tcp_connect(t.value()->local_port());
  ASSERT_GE(fd, 0);
  pollfd pfd{fd, POLLIN, 0};
  // Waits at most 10 seconds, so a connection left open fails the test instead of blocking in
  // recv.
  ASSERT_EQ(::poll(&pfd, 1, 10000), 1);
  char byte = 0;
  // A result of 0 is an orderly close by the other side; a reset would give -1.
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the local connection was not closed";
  ::close(fd);
  // Read before the tunnel is moved into its shutdown.
  const auto port = t.value()->local_port();
  run_sync(shutdown_tunnel(std::move(*t.value())));
  EXPECT_EQ(tcp_connect(port), -1);

  auto s = open(p);
  ASSERT_FALSE(s.ok());
  // Through the whole connect path the refused channel reaches the user as a database error, not
  // as a tunnel error, because the SSH part succeeded.
  EXPECT_EQ(s.error().kind(), AppErrorKind::Database) << s.error().display();
}

TEST_F(Tunnel, TwoConnectionsAtOnceAndCancelThroughTheTunnel) {
  auto s = open_ok(tunnelled());
  ASSERT_TRUE(s);
  const auto db = must_env("PELMORA_TEST_PG_DB");
  // The session and the name are parameters because a coroutine keeps copies of its parameters in
  // its frame, while lambda captures stay in the lambda object.
  auto pair = run_sync([](Session& session, std::string database) -> Task<std::pair<std::string, std::string>> {
    using namespace asio::experimental::awaitable_operators;
    auto a = co_await client_for_tab(session, "a", database);
    auto b = co_await client_for_tab(session, "b", database);
    if (!a.ok() || !b.ok()) co_return std::pair<std::string, std::string>{"connect failed", ""};
    // The && operator runs both queries together, so two connections wait on the one tunnel during
    // the same 0.3 seconds.
    auto [ra, rb] = co_await (a.value()->client->execute("SELECT pg_sleep(0.3)") &&
                              b.value()->client->execute("SELECT pg_sleep(0.3)"));
    co_return std::pair<std::string, std::string>{ra.ok() ? "ok" : ra.error().display(),
                                                  rb.ok() ? "ok" : rb.error().display()};
  }(*s, db));
  EXPECT_EQ(pair.first, "ok");
  EXPECT_EQ(pair.second, "ok");

  auto tab = run_sync(client_for_tab(*s, "a", db)).value();
  RunningOperations ops;
  auto handles = ops.register_query("exec", tab->client->cancel_token());
  // The main thread is blocked in run_sync, so the cancel has to come from another one. The 300 ms
  // give the query time to start on the server.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run_sync(cancel_running(ops, "exec"));
  });
  auto result = run_sync(tab->client->execute("SELECT pg_sleep(30)"));
  // Joined before the first ASSERT, which may return from the test: destroying a thread that is
  // still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), "cancelled");
  // Cancelling stops the query but must leave the connection usable.
  EXPECT_EQ(value(*tab->client, "SELECT 3"), "3");
  run_sync(close_session(*s));
}

}  // namespace
}  // namespace pelmora
