/*
 * Gives each script test a database with a name of its own and helpers that run a file and keep
 * its progress events. SetUp creates the database through psql as postgres, then saves and
 * connects a profile for the test user. Tests write their SQL to a temporary file, run it with
 * start, run or run_ok, and look at the result with q. TearDown disconnects the sessions before it
 * drops the databases. The events list is shared with the callback of a running script, so access
 * to it goes through events_mutex.
 */
#pragma once
// A database of the test's own on the PostgreSQL peer, a connected session on it, and a way to run
// script files through the run_sql_file command body with its progress events recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "commands/profile_commands.hpp"
#include "commands/script_file_commands.hpp"
#include "commands/session_commands.hpp"
#include "pg/pg_peer.hpp"
#include "profiles/profile_fixture.hpp"

namespace pelmora::testing {

// Runs SQL as the server's superuser through its local socket (psql), for set-up and checks.
inline std::string admin_sql(const std::string& db, const std::string& sql, int* status = nullptr) {
  // The name is the same for the whole process, so calls must come one after another.
  const auto file = std::filesystem::temp_directory_path() / fmt::format("pelmora-admin-{}.sql", ::getpid());
  write_file_text(file, sql);
  // The options give bare values without headers and stop at the first error. Error text is sent
  // to the result as well, so an empty string means that the SQL neither printed anything nor
  // failed.
  const auto out = run_capture(fmt::format("/usr/lib/postgresql/15/bin/psql -h '{}' -p {} -U postgres -d '{}' -qAtX "
                                           "-v ON_ERROR_STOP=1 -f '{}' 2>&1",
                                           must_env("PELMORA_TEST_PG_SOCKET_DIR"), pg_port(), db, file.string()),
                               status);
  std::filesystem::remove(file);
  auto trimmed = out;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  return trimmed;
}

struct TimedProgress {
  std::chrono::steady_clock::time_point at;
  ScriptProgress progress;
};

class ScriptDb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_env("PELMORA_TEST_PG_PORT") || !test_env("PELMORA_TEST_PG_SOCKET_DIR"))
      GTEST_SKIP() << "PostgreSQL peer not configured";
    // The process id separates test processes, the counter the tests within one.
    static std::atomic<int> counter{0};
    db = fmt::format("pelmora_scripts_{}_{}", ::getpid(), counter++);
    ASSERT_EQ(admin_sql("postgres", fmt::format("CREATE DATABASE {} OWNER {};", db, must_env("PELMORA_TEST_PG_USER"))),
              "");
    session_id = connect(false, false);
  }
  void TearDown() override {
    // Also reached after a skipped SetUp, when db is still empty and nothing was created.
    if (db.empty()) return;
    for (const auto& id : sessions) (void)run_sync(disconnect_session(*fx.state, {id}));
    // Only some tests create the _b database, hence IF EXISTS. FORCE ends connections that are
    // still open, which would otherwise block the drop.
    for (const auto& d : std::vector<std::string>{db, db + "_b"})
      admin_sql("postgres", fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE);", d));
  }

  // Adds the session to the list for TearDown but does not change session_id. A test that wants to
  // run on another session must put its id into the arguments itself.
  std::string connect(bool read_only, bool pooler) {
    ConnectionProfileInput in;
    in.name = "scripts";
    in.source.kind = SourceKind::Manual;
    in.source.host = must_env("PELMORA_TEST_PG_HOST");
    in.source.port = pg_port();
    in.database = db;
    in.username = must_env("PELMORA_TEST_PG_USER");
    in.password = must_env("PELMORA_TEST_PG_PASSWORD");
    in.tls.ssl_mode = SslMode::Disable;
    in.advanced.read_only = read_only;
    in.advanced.pooler_mode = pooler;
    auto saved = save_connection_profile(*fx.state, {in});
    EXPECT_TRUE(saved.ok());
    auto info = run_sync(connect_profile(*fx.state, {saved->id}));
    EXPECT_TRUE(info.ok()) << info.error().display();
    sessions.push_back(info->session_id);
    return info->session_id;
  }

  std::filesystem::path write_script(const std::string& text, const std::string& name = "script.sql") {
    const auto p = files.path() / name;
    write_file_text(p, text);
    return p;
  }

  RunSqlFileArgs args(const std::filesystem::path& path, ScriptOptions options, std::string eid = "exec-1") {
    return RunSqlFileArgs{session_id, db, path.string(), options, std::move(eid)};
  }

  // The callback holds this, so the fixture must outlive the run. It locks because a test may have
  // two runs going at once.
  Task<Result<ScriptRunSummary>> start(RunSqlFileArgs a) {
    return run_sql_file_with(*fx.state, std::move(a), [this](const ScriptProgress& p) {
      std::lock_guard l(events_mutex);
      events.push_back(TimedProgress{std::chrono::steady_clock::now(), p});
    });
  }

  Result<ScriptRunSummary> run(const std::filesystem::path& path, ScriptOptions options = {}) {
    return run_sync(start(args(path, options)));
  }
  // A failed run is recorded and gives an empty summary. Each call overwrites the same script.sql.
  ScriptRunSummary run_ok(const std::string& text, ScriptOptions options = {}) {
    auto r = run(write_script(text), options);
    EXPECT_TRUE(r.ok()) << r.error().display();
    return r.ok() ? std::move(r).value() : ScriptRunSummary{};
  }

  // Uses a psql connection apart from the run's, so it sees only what has been committed.
  std::string q(const std::string& sql) { return admin_sql(db, sql); }

  ProfileFixture fx;
  TempDir files;
  std::string db;
  std::string session_id;
  std::vector<std::string> sessions;
  std::mutex events_mutex;
  std::vector<TimedProgress> events;
};

}  // namespace pelmora::testing
