#pragma once
// A fixture for tests against the PostgreSQL peer: an encrypted-file secret store holding the test
// password, an empty known-hosts store, and small query helpers.
#include <libpq-fe.h>

#include "pg/connect/session.hpp"
#include "pg/pg_peer.hpp"
#include "secrets/encrypted_file.hpp"
#include "ssh_tunnel/known_hosts.hpp"
#include "test_support.hpp"

namespace pelmora::testing {

class PgPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_env("PELMORA_TEST_PG_PORT")) GTEST_SKIP() << "PostgreSQL peer not configured";
    store = std::move(EncryptedFileBackend::open(dir.path()).value());
    known = std::make_shared<KnownHosts>(dir.path() / "ssh_known_hosts.json", KnownHostMap{});
    ASSERT_TRUE(store->set("p1", SecretKind::Password, must_env("PELMORA_TEST_PG_PASSWORD")).ok());
  }
  Result<std::shared_ptr<Session>> open(const ConnectionProfile& p) { return run_sync(open_session(p, *store, known)); }
  std::shared_ptr<Session> open_ok(const ConnectionProfile& p) {
    auto s = open(p);
    EXPECT_TRUE(s.ok()) << s.error().display();
    return s.ok() ? s.value() : nullptr;
  }
  // The first column of the first row, or the error's display text behind "error: ".
  static std::string value(PgClient& c, std::string sql) {
    auto r = run_sync(c.simple_query(std::move(sql)));
    if (!r.ok()) return "error: " + r.error().display();
    if (auto e = first_error(r.value()); !e.ok()) return "error: " + e.error().display();
    for (const auto& res : r.value())
      if (PQresultStatus(res.get()) == PGRES_TUPLES_OK && PQntuples(res.get()) > 0)
        return PQgetisnull(res.get(), 0, 0) ? "NULL" : PQgetvalue(res.get(), 0, 0);
    return "no rows";
  }
  static PgClient& first_client(Session& s) { return *s.database_clients.begin()->second->client; }

  TempDir dir;
  std::unique_ptr<EncryptedFileBackend> store;
  std::shared_ptr<KnownHosts> known;
};

// A session on the test server with one tab's client, for tests of what runs on a single connection.
class TabPeer : public PgPeer {
 protected:
  explicit TabPeer(std::string tab_id) : tab_id_(std::move(tab_id)) {}
  void SetUp() override {
    PgPeer::SetUp();
    if (IsSkipped()) return;
    session = open_ok(pg_profile());
    ASSERT_TRUE(session);
    tab = run_sync(client_for_tab(*session, tab_id_, must_env("PELMORA_TEST_PG_DB"))).value();
  }
  PgClient& client() { return *tab->client; }

  std::shared_ptr<Session> session;
  std::shared_ptr<TabClient> tab;

 private:
  std::string tab_id_;
};

}  // namespace pelmora::testing
