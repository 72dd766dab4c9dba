#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "pg/connect/session_config.hpp"
#include "pg/connect/tls_config.hpp"
#include "pg/pg_peer.hpp"
#include "secrets/encrypted_file.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace pelmora {
namespace {

using testing::TempDir;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ClientConfig : public ::testing::Test {
 protected:
  void SetUp() override { store = std::move(EncryptedFileBackend::open(dir.path()).value()); }
  ConnectionProfile manual(std::string host, std::uint16_t port) {
    ConnectionProfile p;
    p.id = "id1";
    p.name = "n";
    p.source.kind = SourceKind::Manual;
    p.source.host = std::move(host);
    p.source.port = port;
    p.tls.ssl_mode = SslMode::Disable;
    return p;
  }
  ConnectionProfile uri(std::string text) {
    auto p = manual("", 0);
    p.source.kind = SourceKind::Uri;
    p.source.uri = std::move(text);
    return p;
  }
  Result<SessionConfig> build(const ConnectionProfile& p, bool tunnel = false) {
    return build_client_config(p, *store, tunnel, 40000);
  }
  TempDir dir;
  std::unique_ptr<EncryptedFileBackend> store;
};

TEST_F(ClientConfig, ManualProfileTakesTheDefaults) {
  ScopedEnv user("USER", "alice");
  auto c = build(manual("db1", 6432));
  ASSERT_TRUE(c.ok()) << c.error().display();
  EXPECT_EQ(c->driver.hosts, std::vector<std::string>{"db1"});
  EXPECT_EQ(c->driver.ports, std::vector<std::uint16_t>{6432});
  EXPECT_EQ(c->driver.user, "alice");
  EXPECT_EQ(c->database, "postgres");
  EXPECT_EQ(c->driver.application_name, "Pelmora");
  EXPECT_EQ(c->driver.connect_timeout, std::chrono::milliseconds(10000));
  EXPECT_EQ(c->tls, nullptr);
}

TEST_F(ClientConfig, ConnectionStringsPairHostsAndPorts) {
  struct Case {
    std::string text;
    std::vector<std::string> hosts;
    std::vector<std::uint16_t> ports;
    std::vector<std::string> addrs;
    std::string user;
    std::string database;
  } cases[] = {
      {"postgresql://bob@h1,h2:5433/shop", {"h1", "h2"}, {5432, 5433}, {}, "bob", "shop"},
      {"host=a,b port=5433 user=u dbname=d", {"a", "b"}, {5433, 5433}, {}, "u", "d"},
      {"hostaddr=10.0.0.1 port=7000 user=u", {"localhost"}, {7000}, {}, "u", "postgres"},
      {"host=wrong.example hostaddr=127.0.0.1 port=7 user=u", {"wrong.example"}, {7}, {"127.0.0.1"}, "u", "postgres"},
  };
  for (const auto& t : cases) {
    auto c = build(uri(t.text));
    ASSERT_TRUE(c.ok()) << t.text << ": " << c.error().display();
    EXPECT_EQ(c->driver.hosts, t.hosts) << t.text;
    EXPECT_EQ(c->driver.ports, t.ports) << t.text;
    EXPECT_EQ(c->driver.host_addrs, t.addrs) << t.text;
    EXPECT_EQ(c->driver.user, t.user) << t.text;
    EXPECT_EQ(c->database, t.database) << t.text;
  }
}

TEST_F(ClientConfig, ProfileFieldsWinOverTheConnectionString) {
  auto p = uri("postgresql://bob:urlpw@h/db?sslmode=require&application_name=x");
  p.username = "";  // empty falls through to the string's user
  p.advanced.connect_timeout_ms = 2500;
  ASSERT_TRUE(store->set("id1", SecretKind::Password, "stored").ok());
  p.has_password = true;
  auto c = build(p);
  ASSERT_TRUE(c.ok()) << c.error().display();
  EXPECT_EQ(c->driver.user, "bob");
  EXPECT_EQ(c->driver.password, "stored");
  EXPECT_EQ(c->driver.application_name, "Pelmora");
  EXPECT_EQ(c->driver.connect_timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(c->tls, nullptr);  // the string's sslmode is not used
  const auto params = connect_params_for(*c, "db");
  for (const auto& [k, v] : params.params) {
    if (k == "sslmode") {
      EXPECT_EQ(v, "disable");
    }
  }
}

TEST_F(ClientConfig, ZeroConnectTimeoutMeansTheDefault) {
  auto p = manual("h", 5432);
  p.advanced.connect_timeout_ms = 0;
  auto c = build(p);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->driver.connect_timeout, std::chrono::milliseconds(10000));
}

TEST_F(ClientConfig, RefusalsComeInTheOrderOfTheSteps) {
  auto missing = manual("h", 5432);
  missing.has_password = true;
  EXPECT_EQ(build(missing).error().display(),
            "The saved password for this connection is missing from the system keychain. Edit the connection and "
            "enter it again.");

  EXPECT_EQ(build(uri("postgresql://h:notaport/db")).error().kind(), AppErrorKind::InvalidInput);
  EXPECT_TRUE(
      build(uri("host='unterminated")).error().display().starts_with("invalid input: invalid connection string: "));

  auto socket = manual("/var/run/postgresql", 5432);
  EXPECT_EQ(build(socket, true).error().display(), "invalid input: SSH tunneling to a Unix socket is not supported");

  auto bad_path = manual("h", 5432);
  bad_path.advanced.search_path = "a, begin, atomic; DROP TABLE t; end";
  EXPECT_EQ(build(bad_path).error().display(), "invalid input: search_path must be a list of schema names");
  bad_path.advanced.search_path = "   ";
  auto blank = build(bad_path);
  ASSERT_TRUE(blank.ok());
  EXPECT_FALSE(blank->search_path);
}

TEST_F(ClientConfig, TunnelKeepsTheServerNameForTlsAndGoesToTheLocalPort) {
  auto p = uri("host=db.internal,other port=6000,6001 user=u");
  auto c = build(p, true);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->driver.hosts, std::vector<std::string>{"db.internal"});
  EXPECT_EQ(c->driver.host_addrs, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(c->driver.ports, std::vector<std::uint16_t>{40000});
}

TEST_F(ClientConfig, SettingsBatchIsOneTextInTheFixedOrder) {
  auto p = manual("h", 5432);
  p.advanced.statement_timeout_ms = 0;
  p.advanced.search_path = "app, public";
  p.advanced.read_only = true;
  auto c = build(p);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(session_settings_batch(*c),
            "SET statement_timeout = 0;SET search_path TO \"app\", \"public\";SET default_transaction_read_only = on;");
  p.advanced.pooler_mode = true;
  EXPECT_EQ(session_settings_batch(*build(p)), "");
  auto ro = manual("h", 5432);
  ro.advanced.read_only = true;
  EXPECT_EQ(session_settings_batch(*build(ro)), "SET default_transaction_read_only = on;");
}

TEST_F(ClientConfig, DriverNeverLooksAtTheUsersFilesForTlsOrPasswords) {
  auto p = manual("h", 5432);
  p.tls.ssl_mode = SslMode::Require;
  p.tls.ca_file = "/does/not/matter";  // not read for require
  auto c = build(p);
  ASSERT_TRUE(c.ok()) << c.error().display();
  const auto params = connect_params_for(*c, "db");
  for (const char* key : {"passfile", "sslrootcert", "sslcert", "sslkey", "sslcrl", "sslcrldir"}) {
    bool found = false;
    for (const auto& [k, v] : params.params)
      if (k == key) {
        found = true;
        EXPECT_EQ(v, absent_file_path()) << key;
      }
    EXPECT_TRUE(found) << key;
  }
  EXPECT_FALSE(std::filesystem::exists(absent_file_path()));
}

TEST(TlsConfig, PolicyLoadsOnce) { EXPECT_TRUE(ensure_tls_policy().ok()); }

TEST(TlsConfig, FileProblemsGiveTheUsersMessages) {
  TempDir dir;
  const auto empty = dir.path() / "empty.pem";
  testing::write_file_text(empty, "no pem here\n");
  TlsOptions o;
  o.ssl_mode = SslMode::VerifyCa;
  o.ca_file = (dir.path() / "missing.pem").string();
  EXPECT_EQ(
      build_tls_config(o).error().display(),
      fmt::format("invalid input: can't read the CA file {}: No such file or directory (os error 2)", *o.ca_file));
  o.ca_file = empty.string();
  EXPECT_EQ(build_tls_config(o).error().display(),
            fmt::format("invalid input: no certificates found in {}", empty.string()));

  {
    ScopedEnv file("SSL_CERT_FILE", (dir.path() / "nothing.pem").string());
    ScopedEnv folder("SSL_CERT_DIR", std::nullopt);
    o.ca_file.reset();
    EXPECT_EQ(build_tls_config(o).error().display(),
              "invalid input: no trusted CA certificates found on this system; choose a CA file");
  }

  TlsOptions off;
  off.ssl_mode = SslMode::Disable;
  off.ca_file = off.cert_file = off.key_file = "/nonexistent";
  auto none = build_tls_config(off);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), nullptr);

  TlsOptions cert_only;
  cert_only.ssl_mode = SslMode::Require;
  cert_only.cert_file = "/nonexistent.crt";
  auto no_client = build_tls_config(cert_only);
  ASSERT_TRUE(no_client.ok());
  EXPECT_FALSE(no_client.value()->cert_file);
}

TEST(TlsConfig, CaFileWithABrokenCertificateStillTrustsTheGoodOne) {
  const auto ca = testing::test_env_or_skip("PELMORA_TEST_PG_CA");
  if (ca.empty()) GTEST_SKIP() << "test CA not configured";
  TempDir dir;
  const auto mixed = dir.path() / "mixed.pem";
  testing::write_file_text(
      mixed, testing::read_file_text(ca) + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  TlsOptions o;
  o.ssl_mode = SslMode::VerifyFull;
  o.ca_file = mixed.string();
  auto c = build_tls_config(o);
  ASSERT_TRUE(c.ok()) << c.error().display();
  EXPECT_NE(testing::read_file_text(c.value()->root_file).find("BEGIN CERTIFICATE"), std::string::npos);
}

TEST(TlsConfig, EncryptedClientKeyIsRefused) {
  const auto cert = testing::test_env_or_skip("PELMORA_TEST_PG_CLIENT_CERT");
  const auto key = testing::test_env_or_skip("PELMORA_TEST_PG_CLIENT_KEY_ENC");
  if (cert.empty() || key.empty()) GTEST_SKIP() << "client certificate not configured";
  TlsOptions o;
  o.ssl_mode = SslMode::Require;
  o.cert_file = cert;
  o.key_file = key;
  const auto text = build_tls_config(o).error().display();
  EXPECT_TRUE(text.starts_with(
      fmt::format("invalid input: can't read the client key {} (it must be an unencrypted PEM key): ", key)))
      << text;
}

}  // namespace
}  // namespace pelmora
