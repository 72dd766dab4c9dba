#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/query.hpp>
#include "pg/mod/errors.hpp"
#include "pg/pg_fixture.hpp"

namespace pelmora {
namespace {

using testing::must_env;
using testing::PgPeer;
using testing::run_sync;

using SessionTls = PgPeer;
using SessionOpen = PgPeer;
using SessionClients = PgPeer;

TEST_F(SessionTls, EveryModeWithMatchingAndWrongTrust) {
  const auto ca = must_env("PELMORA_TEST_PG_CA");
  const auto other = must_env("PELMORA_TEST_PG_OTHER_CA");
  const auto port = testing::pg_port();
  struct Case {
    SslMode mode;
    std::string ca;
    std::string uri;  // empty: the manual source 127.0.0.1
    bool ok;
    bool encrypted;
  } cases[] = {
      {SslMode::Disable, "", "", true, false},
      {SslMode::Prefer, "", "", true, true},
      {SslMode::Require, other, "", true, true},  // the CA file is not read for require
      {SslMode::VerifyCa, ca, "", true, true},
      {SslMode::VerifyCa, other, "", false, false},
      {SslMode::VerifyFull, ca, "", true, true},  // the certificate names 127.0.0.1
      {SslMode::VerifyFull, ca, fmt::format("host=localhost port={}", port), true, true},
      {SslMode::VerifyFull, other, "", false, false},
      // a name the certificate lacks, reached by address
      {SslMode::VerifyFull, ca, fmt::format("host=wrong.example hostaddr=127.0.0.1 port={}", port), false, false},
      {SslMode::VerifyCa, ca, fmt::format("host=wrong.example hostaddr=127.0.0.1 port={}", port), true, true},
  };
  for (const auto& c : cases) {
    auto p = testing::pg_profile();
    if (!c.uri.empty()) {
      p.source.kind = SourceKind::Uri;
      p.source.uri = c.uri;
    }
    p.tls.ssl_mode = c.mode;
    if (!c.ca.empty()) p.tls.ca_file = c.ca;
    const auto what = fmt::format("{} ca={} uri={}", ssl_mode_text(c.mode), c.ca, c.uri);
    auto s = open(p);
    ASSERT_EQ(s.ok(), c.ok) << what << ": " << (s.ok() ? "" : s.error().display());
    if (!s.ok()) {
      EXPECT_EQ(s.error().kind(), AppErrorKind::Database) << what;
      EXPECT_NE(s.error().display().find("certificate"), std::string::npos) << what << ": " << s.error().display();
      continue;
    }
    auto& client = first_client(*s.value());
    const auto row = value(client,
                           "SELECT ssl::text || ' ' || coalesce(version, '') || ' ' || coalesce(cipher, '') FROM "
                           "pg_stat_ssl WHERE pid = pg_backend_pid()");
    EXPECT_EQ(row, c.encrypted ? "true TLSv1.3 TLS_AES_256_GCM_SHA384" : "false  ") << what;
    run_sync(close_session(*s.value()));
  }
}

TEST_F(SessionTls, ClientCertificateLoginAndEncryptedKeyRefusal) {
  auto p = testing::pg_profile();
  p.username = must_env("PELMORA_TEST_PG_CERT_USER");
  p.has_password = false;
  p.tls.ssl_mode = SslMode::VerifyFull;
  p.tls.ca_file = must_env("PELMORA_TEST_PG_CA");
  p.tls.cert_file = must_env("PELMORA_TEST_PG_CLIENT_CERT");
  p.tls.key_file = must_env("PELMORA_TEST_PG_CLIENT_KEY");
  auto s = open_ok(p);
  ASSERT_TRUE(s);
  EXPECT_EQ(value(first_client(*s), "SELECT current_user"), must_env("PELMORA_TEST_PG_CERT_USER"));

  p.tls.key_file = must_env("PELMORA_TEST_PG_CLIENT_KEY_ENC");
  auto refused = open(p);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().display().starts_with(fmt::format(
      "invalid input: can't read the client key {} (it must be an unencrypted PEM key): ", *p.tls.key_file)))
      << refused.error().display();
}

TEST_F(SessionOpen, LoginOutcomesKeepTheServersWords) {
  auto good = open_ok(testing::pg_profile());
  ASSERT_TRUE(good);
  ASSERT_TRUE(good->server_version);
  EXPECT_FALSE(good->server_version->empty());
  EXPECT_NE(good->server_version->back(), ' ');
  EXPECT_EQ(value(first_client(*good), "SELECT application_name FROM pg_stat_activity WHERE pid = pg_backend_pid()"),
            "Pelmora");

  ASSERT_TRUE(store->set("p1", SecretKind::Password, "wrong").ok());
  auto wrong = open(testing::pg_profile());
  ASSERT_FALSE(wrong.ok());
  ASSERT_EQ(wrong.error().kind(), AppErrorKind::Database);
  EXPECT_EQ(wrong.error().db()->code, "28P01");
  EXPECT_EQ(wrong.error().display(),
            fmt::format("password authentication failed for user \"{}\"", must_env("PELMORA_TEST_PG_USER")));

  ASSERT_TRUE(store->set("p1", SecretKind::Password, must_env("PELMORA_TEST_PG_PASSWORD")).ok());
  auto p = testing::pg_profile();
  p.database = "no_such_database";
  auto missing_db = open(p);
  ASSERT_FALSE(missing_db.ok());
  EXPECT_EQ(missing_db.error().db()->code, "3D000");
  EXPECT_EQ(missing_db.error().display(), "database \"no_such_database\" does not exist");

  auto no_pw = testing::pg_profile();
  no_pw.has_password = false;
  auto asked = open(no_pw);
  ASSERT_FALSE(asked.ok());
  EXPECT_EQ(asked.error().display(), kMissingPasswordMessage);

  auto refused = testing::pg_profile();
  refused.source.port = 1;
  auto down = open(refused);
  ASSERT_FALSE(down.ok());
  EXPECT_NE(down.error().display().find("Connection refused"), std::string::npos) << down.error().display();
}

// The user's ~/.pgpass, ~/.postgresql/* and PG* variables never reach the driver.
TEST_F(SessionOpen, UsersDriverFilesAndVariablesAreIgnored) {
  testing::TempDir home;
  std::filesystem::create_directories(home.path() / ".postgresql");
  const auto pgpass = home.path() / ".pgpass";
  testing::write_file_text(pgpass, fmt::format("*:*:*:*:{}\n", must_env("PELMORA_TEST_PG_PASSWORD")));
  std::filesystem::permissions(pgpass, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::copy_file(must_env("PELMORA_TEST_PG_OTHER_CA"), home.path() / ".postgresql/root.crt");
  std::filesystem::copy_file(must_env("PELMORA_TEST_PG_CLIENT_CERT"), home.path() / ".postgresql/postgresql.crt");
  std::filesystem::copy_file(must_env("PELMORA_TEST_PG_CLIENT_KEY"), home.path() / ".postgresql/postgresql.key");
  std::filesystem::permissions(home.path() / ".postgresql/postgresql.key",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  testing::EnvGuard env({{"HOME", home.path().string()},
                         {"PGPASSWORD", must_env("PELMORA_TEST_PG_PASSWORD")},
                         {"PGPASSFILE", pgpass.string()},
                         {"PGDATABASE", "no_such_database"},
                         {"PGAPPNAME", "from-environment"},
                         {"PGOPTIONS", "-c search_path=from_environment"},
                         {"PGTZ", "Pacific/Chatham"},
                         {"PGSSLMODE", "verify-full"},
                         {"PGSSLROOTCERT", must_env("PELMORA_TEST_PG_OTHER_CA")},
                         {"PGCONNECT_TIMEOUT", "1"}});

  auto no_pw = testing::pg_profile();
  no_pw.has_password = false;
  auto asked = open(no_pw);
  ASSERT_FALSE(asked.ok());
  EXPECT_EQ(asked.error().display(), kMissingPasswordMessage);

  auto p = testing::pg_profile();
  p.tls.ssl_mode = SslMode::Require;  // a root.crt read from home would turn this into verification
  auto s = open_ok(p);
  ASSERT_TRUE(s);
  auto& c = first_client(*s);
  EXPECT_EQ(value(c, "SELECT current_database()"), must_env("PELMORA_TEST_PG_DB"));
  EXPECT_EQ(value(c, "SELECT current_setting('application_name')"), "Pelmora");
  EXPECT_NE(value(c, "SHOW TimeZone"), "Pacific/Chatham");
  EXPECT_EQ(value(c, "SHOW search_path"), "\"$user\", public");

  auto cert = testing::pg_profile();
  cert.username = must_env("PELMORA_TEST_PG_CERT_USER");
  cert.has_password = false;
  cert.tls.ssl_mode = SslMode::Require;
  auto no_cert = open(cert);
  EXPECT_FALSE(no_cert.ok()) << "the client certificate in the home folder was used";
}

TEST_F(SessionOpen, SessionSettingsReachEveryNewConnection) {
  auto p = testing::pg_profile();
  p.advanced.statement_timeout_ms = 1234;
  p.advanced.search_path = "Pelmora_App, public";
  p.advanced.read_only = true;
  auto s = open_ok(p);
  ASSERT_TRUE(s);
  for (const char* key : {"k1", "k2"}) {
    auto tab = run_sync(client_for_tab(*s, key, must_env("PELMORA_TEST_PG_DB")));
    ASSERT_TRUE(tab.ok());
    auto& c = *tab.value()->client;
    EXPECT_EQ(value(c, "SHOW statement_timeout"), "1234ms");
    EXPECT_EQ(value(c, "SHOW search_path"), "pelmora_app, public");
    EXPECT_EQ(value(c, "SHOW default_transaction_read_only"), "on");
  }
  p.advanced.pooler_mode = true;
  auto pooled = open_ok(p);
  ASSERT_TRUE(pooled);
  EXPECT_EQ(value(first_client(*pooled), "SHOW default_transaction_read_only"), "off");
}

TEST_F(SessionOpen, PoolerConnectionsOpenWithoutSettings) {
  const auto pooler = testing::test_env("PELMORA_TEST_PGBOUNCER_PORT");
  if (!pooler) GTEST_SKIP() << "pgbouncer not configured";
  auto p = testing::pg_profile();
  p.source.port = static_cast<std::uint16_t>(std::stoi(*pooler));
  p.tls.ssl_mode = SslMode::Disable;
  p.advanced.pooler_mode = true;
  p.advanced.read_only = true;
  p.advanced.search_path = "app";
  auto s = open_ok(p);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->server_version);
  EXPECT_EQ(value(first_client(*s), "SELECT 1"), "1");
  EXPECT_EQ(value(first_client(*s), "SHOW default_transaction_read_only"), "off");
}

TEST_F(SessionOpen, NoticesAreQueuedInOrderAndTakenOnce) {
  auto s = open_ok(testing::pg_profile());
  ASSERT_TRUE(s);
  auto tab = s->database_clients.begin()->second;
  EXPECT_EQ(value(*tab->client,
                  "DO $$BEGIN RAISE NOTICE 'first' USING DETAIL = 'd', HINT = 'h'; RAISE WARNING 'second'; END$$; "
                  "SELECT 1"),
            "1");
  const auto notices = drain_session_notices(*tab);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].severity, "NOTICE");
  EXPECT_EQ(notices[0].message, "first");
  EXPECT_EQ(notices[0].detail, "d");
  EXPECT_EQ(notices[0].hint, "h");
  EXPECT_EQ(notices[1].severity, "WARNING");
  EXPECT_TRUE(drain_session_notices(*tab).empty());
}

TEST_F(SessionClients, ConcurrentRequestsForOneTabOpenOneBackend) {
  auto p = testing::pg_profile();
  p.advanced.app_name = "pelmora-one-backend-test";
  auto s = open_ok(p);
  ASSERT_TRUE(s);
  const auto db = must_env("PELMORA_TEST_PG_DB");
  auto both = run_sync([](Session& session, std::string database) -> Task<std::pair<int, int>> {
    using namespace asio::experimental::awaitable_operators;
    auto [a, b] = co_await (client_for_tab(session, "tab", database) && client_for_tab(session, "tab", database));
    co_return std::pair{a.ok() ? a.value()->client->backend_pid() : -1, b.ok() ? b.value()->client->backend_pid() : -2};
  }(*s, db));
  EXPECT_EQ(both.first, both.second);
  EXPECT_GT(both.first, 0);
  const auto count = value(first_client(*s),
                           "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                           "'pelmora-one-backend-test'");
  EXPECT_EQ(count, "2");  // the session's first connection and the tab's
}

TEST_F(SessionClients, DeadAndSwitchedConnectionsAreReplaced) {
  auto s = open_ok(testing::pg_profile());
  ASSERT_TRUE(s);
  const auto db = must_env("PELMORA_TEST_PG_DB");
  auto first = run_sync(client_for_tab(*s, "t", db)).value();
  auto other_db = run_sync(client_for_tab(*s, "t", "postgres"));
  ASSERT_TRUE(other_db.ok());
  EXPECT_NE(other_db.value(), first);
  EXPECT_EQ(value(*other_db.value()->client, "SELECT current_database()"), "postgres");

  const auto pid = other_db.value()->client->backend_pid();
  EXPECT_EQ(value(first_client(*s), fmt::format("SELECT pg_terminate_backend({})", pid)), "t");
  for (int i = 0; i < 200 && !other_db.value()->client->is_closed(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(other_db.value()->client->is_closed());
  EXPECT_EQ(run_sync(existing_tab_client(*s, "t")), nullptr);
  auto again = run_sync(client_for_tab(*s, "t", "postgres"));
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again.value()->client->backend_pid(), pid);
  EXPECT_EQ(value(*again.value()->client, "SELECT 1"), "1");

  run_sync(release_tab_client(*s, "never-used"));
  run_sync(release_tab_client(*s, "t"));
  EXPECT_EQ(run_sync(existing_tab_client(*s, "t")), nullptr);
  run_sync(close_session(*s));
  run_sync(close_session(*s));  // closing twice does nothing
  EXPECT_TRUE(s->database_clients.empty());
}

// Connections share an I/O loop once there are more of them than loops. One of two on a loop that is
// busy, with a statement at the server or with rows pouring in, holds up none of the other's answers,
// and answers the cancel as ever.
TEST_F(SessionClients, ConnectionsSharingALoopAnswerWhileOneIsBusy) {
  auto s = open_ok(testing::pg_profile());
  ASSERT_TRUE(s);
  const auto db = must_env("PELMORA_TEST_PG_DB");
  std::vector<std::shared_ptr<TabClient>> tabs;
  for (unsigned i = 0; i <= Runtime::io_loop_count(); ++i) {
    auto t = run_sync(client_for_tab(*s, fmt::format("loop-{}", i), db));
    ASSERT_TRUE(t.ok()) << t.error().display();
    tabs.push_back(t.value());
  }
  const auto loop_of = [](const TabClient& t) { return &asio::query(t.client->executor(), asio::execution::context); };
  std::shared_ptr<TabClient> busy, other;
  for (std::size_t i = 0; i < tabs.size() && !busy; ++i)
    for (std::size_t j = i + 1; j < tabs.size() && !busy; ++j)
      if (loop_of(*tabs[i]) == loop_of(*tabs[j])) {
        busy = tabs[i];
        other = tabs[j];
      }
  ASSERT_TRUE(busy && other) << "no two connections on one loop";
  const auto pid = busy->client->backend_pid();

  struct Case {
    const char* what;
    const char* sql;
    bool streams;
  };
  for (const Case& c : {Case{"a statement at the server", "SELECT pg_sleep(600)", false},
                        Case{"rows pouring in", "SELECT generate_series(1, 1000000000)", true}}) {
    SCOPED_TRACE(c.what);
    auto rows = std::make_shared<std::atomic<long>>(0);
    std::promise<Result<std::vector<PgResult>>> ended;
    auto busy_answer = ended.get_future();
    spawn_detached([](std::shared_ptr<TabClient> t, std::string sql, std::shared_ptr<std::atomic<long>> seen,
                      std::promise<Result<std::vector<PgResult>>>* out) -> Task<void> {
      out->set_value(co_await t->client->simple_query_rows(std::move(sql), [seen](PgResult) { ++*seen; }));
    }(busy, c.sql, rows, &ended));
    // The other connection asks the server about the busy one until it is at work (and its rows arrive).
    bool at_work = false;
    for (int i = 0; i < 5000 && !at_work; ++i) {
      at_work = value(*other->client,
                      fmt::format("SELECT state = 'active' FROM pg_stat_activity WHERE pid = {}", pid)) == "t" &&
                (!c.streams || rows->load() > 0);
    }
    ASSERT_TRUE(at_work);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(value(*other->client, fmt::format("SELECT {}", i)), std::to_string(i));
    EXPECT_EQ(busy_answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    EXPECT_EQ(run_sync(send_cancel_request(busy->client->cancel_token())), std::nullopt);
    auto answer = busy_answer.get();
    ASSERT_TRUE(answer.ok()) << answer.error().display();
    const auto error = first_error(answer.value());
    ASSERT_FALSE(error.ok());
    EXPECT_EQ(error.error().display(), "cancelled");
    EXPECT_EQ(value(*busy->client, "SELECT 'ready'"), "ready");
  }
  run_sync(close_session(*s));
}

}  // namespace
}  // namespace pelmora
