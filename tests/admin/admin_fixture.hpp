#pragma once
// A scratch database with a session on it, for the administration tests, and a second kind of peer:
// plain libpq connections of the database's owner that hold locks or run statements while the code
// under test looks at them.
#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "pg/catalog/catalog_fixture.hpp"

namespace pelmora::testing {

// An owner's connection that can send a statement without waiting for it.
class OtherConn {
 public:
  explicit OtherConn(const std::string& db, const std::string& app = "other peer")
      : conn_(PQconnectdb((owner_conninfo(db) + " application_name='" + app + "'").c_str())) {}
  ~OtherConn() { PQfinish(conn_); }
  OtherConn(const OtherConn&) = delete;
  OtherConn& operator=(const OtherConn&) = delete;
  bool ok() const { return PQstatus(conn_) == CONNECTION_OK; }
  int pid() const { return PQbackendPID(conn_); }
  // Runs to the end; "" or the server's message.
  std::string exec(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const auto st = PQresultStatus(r);
    std::string out = (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) ? "" : PQresultErrorMessage(r);
    PQclear(r);
    return out;
  }
  bool send(const std::string& sql) { return PQsendQuery(conn_, sql.c_str()) == 1; }
  // Waits for the statement sent by send(); "" or the SQLSTATE of its failure.
  std::string finish() {
    std::string state;
    while (PGresult* r = PQgetResult(conn_)) {
      if (PQresultStatus(r) == PGRES_FATAL_ERROR) {
        const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        state = s ? s : "fatal";
      }
      PQclear(r);
    }
    return state;
  }

 private:
  PGconn* conn_;
};

class AdminFixture : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    connect("s1");
    connect("ro", true);
  }
  std::shared_ptr<Session> session(const std::string& id = "s1") {
    return run_sync(get_session(state->sessions, id)).value();
  }
  PgClient& shared_client(Session& s) { return *run_sync(client_for_database(s, scratch->name())).value()->client; }

  // Polls (at most ten seconds) until the query as the superuser answers `expected`.
  bool wait_for(const std::string& sql, const std::string& expected) {
    AdminConn su(superuser_conninfo(scratch->name()));
    for (int i = 0; i < 200; ++i) {
      if (su.scalar(sql) == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

}  // namespace pelmora::testing
