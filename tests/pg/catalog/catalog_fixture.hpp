#pragma once
// A fresh database of its own for each catalog test (so that no other test's objects show up in the
// listings), created and dropped by the server's superuser over the Unix socket, an application state
// with one session on it, and helpers to run SQL as the database's owner.
#include <libpq-fe.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "pg/pg_fixture.hpp"
#include "state/app_state.hpp"
#include "state/session_table.hpp"

namespace pelmora::testing {

// A blocking connection for fixture set-up; every statement must succeed.
class AdminConn {
 public:
  explicit AdminConn(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {}
  ~AdminConn() { PQfinish(conn_); }
  AdminConn(const AdminConn&) = delete;
  AdminConn& operator=(const AdminConn&) = delete;
  bool ok() const { return PQstatus(conn_) == CONNECTION_OK; }
  std::string error() const { return PQerrorMessage(conn_); }
  // Runs a script; "" on success, else the server's message.
  std::string exec(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const auto st = PQresultStatus(r);
    std::string out = (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) ? "" : PQresultErrorMessage(r);
    PQclear(r);
    return out;
  }
  std::string scalar(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    std::string out = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return out;
  }

 private:
  PGconn* conn_;
};

inline std::string superuser_conninfo(const std::string& db) {
  return fmt::format("host={} port={} user=postgres dbname={}", must_env("PELMORA_TEST_PG_SOCKET_DIR"),
                     must_env("PELMORA_TEST_PG_PORT"), db);
}
inline std::string owner_conninfo(const std::string& db) {
  return fmt::format("host={} port={} user={} password={} dbname={} sslmode=disable", must_env("PELMORA_TEST_PG_HOST"),
                     must_env("PELMORA_TEST_PG_PORT"), must_env("PELMORA_TEST_PG_USER"),
                     must_env("PELMORA_TEST_PG_PASSWORD"), db);
}

// Creates an empty database owned by the test user; drops it (closing its connections) on destruction.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(std::string prefix) {
    std::random_device rd;
    name_ = fmt::format("{}_{:08x}", prefix, rd());
    AdminConn admin(superuser_conninfo("postgres"));
    error_ = admin.ok()
                 ? admin.exec(fmt::format("CREATE DATABASE {} OWNER {}", name_, must_env("PELMORA_TEST_PG_USER")))
                 : admin.error();
  }
  ~ScratchDatabase() {
    AdminConn admin(superuser_conninfo("postgres"));
    if (admin.ok()) (void)admin.exec(fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", name_));
  }
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;
  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }

 private:
  std::string name_;
  std::string error_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class CatalogFixture : public PgPeer {
 protected:
  void SetUp() override {
    PgPeer::SetUp();
    if (IsSkipped()) return;
    scratch = std::make_unique<ScratchDatabase>("pelmora_cat");
    ASSERT_EQ(scratch->error(), "");
    auto s = load_app_state(dir.path() / "config", std::optional<std::string>("no keychain in this test"));
    ASSERT_TRUE(s.ok()) << s.error().display();
    state = s.value();
  }
  void TearDown() override {
    if (state) {
      for (const auto& id : session_ids) {
        auto s = run_sync(remove_session(state->sessions, id));
        if (s) run_sync(close_session(*s));
      }
    }
    scratch.reset();
  }
  // Opens a session on the scratch database and registers it under `id`.
  std::string connect(std::string id = "s1", bool read_only = false) {
    auto p = pg_profile();
    p.database = scratch->name();
    p.advanced.read_only = read_only;
    auto session = open_ok(p);
    if (session) {
      run_sync(insert_session(state->sessions, id, session));
      session_ids.push_back(id);
    }
    return id;
  }
  // Runs set-up SQL as the database owner; "" on success.
  std::string as_owner(const std::string& sql) {
    AdminConn c(owner_conninfo(scratch->name()));
    return c.ok() ? c.exec(sql) : c.error();
  }
  std::string owner_scalar(const std::string& sql) {
    AdminConn c(owner_conninfo(scratch->name()));
    return c.scalar(sql);
  }
  std::string as_superuser(const std::string& sql) {
    AdminConn c(superuser_conninfo(scratch->name()));
    return c.ok() ? c.exec(sql) : c.error();
  }

  std::unique_ptr<ScratchDatabase> scratch;
  std::shared_ptr<AppState> state;
  std::vector<std::string> session_ids;
};

// The answer as JSON, or the error's display text as a JSON string.
template <class T>
json::Json answer_json(const Result<T>& r) {
  if (!r.ok()) return r.error().display();
  return json::Json(r.value());
}

// Compares with the golden file under tests/pg/catalog/golden; PELMORA_UPDATE_GOLDEN=1 rewrites it.
inline void expect_golden(const std::string& name, const json::Json& actual) {
  const std::string path = std::string(PELMORA_SOURCE_DIR) + "/tests/pg/catalog/golden/" + name;
  if (test_env("PELMORA_UPDATE_GOLDEN")) {
    std::ofstream(path) << actual.dump(2) << "\n";
    return;
  }
  const auto text = read_file(path);
  ASSERT_FALSE(text.empty()) << "missing golden file " << path;
  const auto expected = json::Json::parse(text);
  EXPECT_EQ(actual.dump(2), expected.dump(2)) << "golden " << name;
}

}  // namespace pelmora::testing
