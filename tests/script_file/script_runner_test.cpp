/*
 * Runs whole script files against a live PostgreSQL server, then compares the returned summary
 * with what the database really holds. The checks go through separate psql connections, so they
 * see committed work only. Tests that cancel a run or overlap two of them start each run on its
 * own thread and first wait until the server shows the statement as active. Several tests also
 * look at the log and at the registry of running operations, which must be empty once a run has
 * ended. The last test rebuilds a database from a pg_dump file and compares it with its source.
 */
#include <gtest/gtest.h>

#include <thread>

#include "script_file/script_fixture.hpp"
#include "state/app_state.hpp"

namespace pelmora {
namespace {

using testing::admin_sql;
using testing::run_sync;
using testing::ScriptDb;
using ScriptRuns = ScriptDb;

std::string errors_text(const ScriptRunSummary& s) {
  std::string out;
  for (const auto& e : s.errors) out += fmt::format("{}@{} {} {}\n", e.index, e.line, e.code.value_or("-"), e.message);
  return out;
}

TEST_F(ScriptRuns, StatementsCopyDataAndSkippedBackslashLines) {
  const std::string text =
      "-- a table with COPY data\n"
      "CREATE TABLE t (id int PRIMARY KEY, note text);\n"
      "COPY t (id, note) FROM stdin;\n"
      "1\tone\n"
      "2\ttwo; not a statement\n"
      "\\.\n"
      "\\connect other\n"
      "CREATE FUNCTION f() RETURNS int LANGUAGE plpgsql AS $body$ BEGIN RETURN 1; END; $body$;\n"
      "SELECT generate_series(1, 50000);\n"
      "INSERT INTO t SELECT f() + 2, 'three'\n";
  // psql reports its own name as application_name, so the connection that does the counting is
  // left out.
  const auto connections = [&] {
    return q(
        fmt::format("SELECT count(*) FROM pg_stat_activity WHERE datname = '{}' AND application_name <> 'psql'", db));
  };
  const auto before = connections();
  const auto s = run_ok(text);
  // CREATE TABLE, COPY, CREATE FUNCTION, SELECT and INSERT. Data lines and the skipped \connect do
  // not count.
  EXPECT_EQ(s.statements, 5u);
  // Only rows loaded by COPY count, not the row from INSERT or the 50,000 from SELECT.
  EXPECT_EQ(s.copied_rows, 2u);
  EXPECT_EQ(s.error_count, 0u) << errors_text(s);
  EXPECT_FALSE(s.stopped || s.cancelled || s.rolled_back);
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_EQ(s.warning_count, 1u);
  // Lines are counted through the whole file: the comment, CREATE, COPY, two data lines and the
  // end marker come before it.
  EXPECT_EQ(s.warnings[0].line, 7u);
  EXPECT_EQ(s.warnings[0].message, "Skipped the psql command \\connect: only SQL runs here.");
  EXPECT_EQ(s.total_bytes, text.size());
  EXPECT_EQ(s.bytes_read, text.size());
  // f() returns 1, so the INSERT adds id 3. Row 2 keeps its semicolon because COPY data is not
  // split into statements.
  EXPECT_EQ(q("SELECT string_agg(id || ':' || note, ',' ORDER BY id) FROM t"), "1:one,2:two; not a statement,3:three");

  // The summary's JSON form.
  const auto j = Json(s);
  // The keys are gathered in the order of the JSON object, so their order is checked too.
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"statements", "errors", "errorCount", "warnings", "warningCount", "copiedRows",
                                      "bytesRead", "totalBytes", "elapsedMs", "cancelled", "stopped", "rolledBack"}));
  EXPECT_EQ(j["warnings"][0].dump(),
            R"({"line":7,"message":"Skipped the psql command \\connect: only SQL runs here."})");

  // The run's connection and registry entry are gone afterwards.
  EXPECT_EQ(fx.state->running_operations.size(), 0u);
  EXPECT_EQ(connections(), before);
  EXPECT_NE(fx.log_text().find("INFO  [script_file] sqlFile [scripts] ran 5 statements (0 errors) in "),
            std::string::npos)
      << fx.log_text();
}

TEST_F(ScriptRuns, StopOnErrorOrGoOn) {
  // The DO block supplies an error with a detail and a hint, which the recorded message must carry
  // on lines of their own, the hint after "Hint: ".
  const std::string text =
      "CREATE TABLE t (id int PRIMARY KEY);\n"
      "INSERT INTO t VALUES (1);\n"
      "INSERT INTO t VALUES (1);\n"
      "DO $$ BEGIN RAISE EXCEPTION 'boom' USING DETAIL = 'the detail', HINT = 'the hint'; END $$;\n"
      "\n  INSERT INTO t VALUES (2);\n";
  // The options are stop_on_error, then single_transaction. A failed statement counts as well:
  // stopping at the third gives 3, going on gives 5 although two fail. Row 1 survives in both
  // cases, since without a single transaction each statement commits by itself.
  struct Case {
    ScriptOptions options;
    std::uint64_t statements;
    std::string errors;
    bool stopped;
    std::string rows;
  } cases[] = {
      {{true, false},
       3,
       "3@3 23505 duplicate key value violates unique constraint \"t_pkey\"\nKey (id)=(1) already exists.\n",
       true,
       "1"},
      {{false, false},
       5,
       "3@3 23505 duplicate key value violates unique constraint \"t_pkey\"\nKey (id)=(1) already exists.\n"
       "4@4 P0001 boom\nthe detail\nHint: the hint\n",
       false,
       "1,2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.stop_on_error);
    // Both cases use the same database, so the table left by the first has to go.
    q("DROP TABLE IF EXISTS t");
    const auto s = run_ok(text, c.options);
    EXPECT_EQ(s.statements, c.statements);
    EXPECT_EQ(errors_text(s), c.errors);
    // The two agree here because there are far fewer errors than the 500 that are kept.
    EXPECT_EQ(s.error_count, s.errors.size());
    EXPECT_EQ(s.stopped, c.stopped);
    EXPECT_FALSE(s.rolled_back);
    EXPECT_EQ(q("SELECT string_agg(id::text, ',' ORDER BY id) FROM t"), c.rows);
  }
}

TEST_F(ScriptRuns, KeptErrorsAreCappedAndCopyFaultsRecorded) {
  std::string many;
  for (int i = 0; i < 600; ++i) many += "SELECT 1/0;\n";
  const auto s = run_ok(many, {false, false});
  EXPECT_EQ(s.error_count, 600u);
  EXPECT_EQ(s.errors.size(), 500u);
  // Each statement has a line of its own, so index and line are equal. That the last kept error is
  // number 500 shows that the first 500 are kept, not the latest.
  EXPECT_EQ(s.errors.back().index, 500u);
  EXPECT_EQ(s.errors.back().line, 500u);
  EXPECT_EQ(s.errors.back().code, std::optional<std::string>("22012"));
  EXPECT_FALSE(s.stopped);

  // COPY data that runs into the end of the file, and bad data, load nothing.
  run_ok("CREATE TABLE c (id int)");
  const auto bad = run_ok("COPY c FROM stdin;\n1\nx\n\\.\nCOPY c FROM stdin;\n5\n6\n", {false, false});
  EXPECT_EQ(bad.statements, 2u);
  EXPECT_EQ(bad.copied_rows, 0u);
  ASSERT_EQ(bad.errors.size(), 2u) << errors_text(bad);
  EXPECT_EQ(bad.errors[0].index, 1u);
  EXPECT_EQ(bad.errors[0].code, std::optional<std::string>("22P02"));
  EXPECT_EQ(bad.errors[1].index, 2u);
  EXPECT_EQ(bad.errors[1].line, 5u);
  EXPECT_EQ(bad.errors[1].message, "The COPY data ends before its \\. line, so it was not loaded.");
  // This error is found by the run itself and not reported by the server, so it has no SQLSTATE.
  EXPECT_EQ(bad.errors[1].code, std::nullopt);
  EXPECT_EQ(q("SELECT count(*) FROM c"), "0");

  // A COPY into a missing table: its data is skipped, not run as SQL, and the run goes on.
  const auto missing =
      run_ok("COPY nowhere FROM stdin;\nDROP TABLE c;\n\\.\nINSERT INTO c VALUES (7);\n", {false, false});
  // The COPY and the INSERT. Had the DROP TABLE among the data been run as SQL, the INSERT would
  // have found no table.
  EXPECT_EQ(missing.statements, 2u);
  EXPECT_EQ(errors_text(missing),
            "1@1 42P01 relation \"nowhere\" does not exist\n"
            "1@1 - lines 2\u20133 were skipped as the refused COPY's data\n");
  EXPECT_EQ(q("SELECT string_agg(id::text, ',') FROM c"), "7");
}

// A transaction block written in the file fails as a whole after a failed COPY start, exactly as the
// interactive terminal runs the same file.
TEST_F(ScriptRuns, BlockInFileFailsAsAWholeLikePsql) {
  const std::string text =
      "CREATE TABLE t (id int);\n"
      "BEGIN;\n"
      "INSERT INTO t VALUES (1);\n"
      "COPY missing FROM stdin;\n"
      "9\n"
      "\\.\n"
      "INSERT INTO t VALUES (2);\n"
      "COMMIT;\n"
      "INSERT INTO t VALUES (3);\n";
  const auto path = write_script(text);
  auto r = run(path, {false, false});
  ASSERT_TRUE(r.ok()) << r.error().display();
  // The data line and the end marker of the COPY do not count; the statements that fail do.
  EXPECT_EQ(r->statements, 7u);
  ASSERT_EQ(r->errors.size(), 3u) << errors_text(r.value());
  EXPECT_EQ(r->errors[0].code, std::optional<std::string>("42P01"));
  EXPECT_EQ(r->errors[1].message, "lines 5\u20136 were skipped as the refused COPY's data");
  EXPECT_EQ(r->errors[1].index, 4u);
  // 25P02 is the server's answer to a statement inside a failed transaction. The COMMIT after it
  // adds no error, because the server ends a failed block with a rollback. What remains is the 3,
  // inserted after the block.
  EXPECT_EQ(r->errors[2].code, std::optional<std::string>("25P02"));
  EXPECT_EQ(r->errors[2].line, 7u);
  EXPECT_EQ(q("SELECT string_agg(id::text, ',' ORDER BY id) FROM t"), "3");

  // A second database takes the same file from psql, which goes on after errors by default, as the
  // run above did. TearDown drops it.
  admin_sql("postgres", fmt::format("CREATE DATABASE {}_b", db));
  admin_sql(db + "_b", "SELECT 1", nullptr);
  (void)testing::run_capture(
      fmt::format("/usr/lib/postgresql/15/bin/psql -h '{}' -p {} -U postgres -d '{}_b' -qX -f '{}' "
                  ">/dev/null 2>&1",
                  testing::must_env("PELMORA_TEST_PG_SOCKET_DIR"), testing::pg_port(), db, path.string()));
  EXPECT_EQ(admin_sql(db + "_b", "SELECT string_agg(id::text, ',' ORDER BY id) FROM t"), "3");
}

TEST_F(ScriptRuns, SingleTransaction) {
  // All or nothing: a failure rolls everything back.
  auto failed = run_ok("CREATE TABLE t (id int);\nINSERT INTO t VALUES (1);\nSELECT 1/0;\nINSERT INTO t VALUES (2);\n",
                       {false, true});
  // The run ends at the failing third statement although stop_on_error is false: in a single
  // transaction nothing after an error could be kept.
  EXPECT_EQ(failed.statements, 3u);
  EXPECT_TRUE(failed.stopped);
  EXPECT_TRUE(failed.rolled_back);
  // to_regclass gives null for a table that does not exist instead of an error, and psql prints
  // true as t. The table is gone too, since PostgreSQL rolls back CREATE TABLE like any other
  // change.
  EXPECT_EQ(q("SELECT to_regclass('t') IS NULL"), "t");

  auto ok = run_ok("CREATE TABLE t (id int);\nINSERT INTO t VALUES (1);\n", {true, true});
  EXPECT_FALSE(ok.rolled_back || ok.stopped);
  EXPECT_EQ(q("SELECT count(*) FROM t"), "1");

  // The final COMMIT refused by a deferred constraint.
  auto commit = run_ok(
      "CREATE TABLE p (id int PRIMARY KEY);\n"
      "CREATE TABLE c (p int REFERENCES p DEFERRABLE INITIALLY DEFERRED);\n"
      "INSERT INTO c VALUES (1);\n",
      {true, true});
  ASSERT_EQ(commit.errors.size(), 1u);
  EXPECT_EQ(commit.errors[0].index, 3u);
  EXPECT_EQ(commit.errors[0].line, 0u);
  EXPECT_EQ(commit.errors[0].code, std::optional<std::string>("23503"));
  EXPECT_TRUE(commit.rolled_back);
  EXPECT_TRUE(commit.stopped);
  EXPECT_EQ(q("SELECT to_regclass('p') IS NULL"), "t");

  auto empty = run_ok("", {true, true});
  EXPECT_EQ(empty.statements, 0u);
  EXPECT_EQ(empty.bytes_read, 0u);
  EXPECT_EQ(empty.total_bytes, 0u);
  // With nothing to undo, an empty file in a single transaction is a plain success.
  EXPECT_FALSE(empty.rolled_back);
}

TEST_F(ScriptRuns, ACommitStillRunningAfterTenSecondsIsCancelledNotLeftToCommitUnseen) {
  // A deferred constraint trigger makes the final COMMIT take 15 s. The run must not report a rollback
  // while the COMMIT goes on and commits behind it: the late COMMIT is cancelled, so it fails and the
  // file's work is rolled back for real.
  auto r = run_ok(
      "CREATE TABLE t (id int);\n"
      "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(15); RETURN NULL; END $$;\n"
      "CREATE CONSTRAINT TRIGGER slow AFTER INSERT ON t DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION "
      "slow();\n"
      "INSERT INTO t VALUES (1);\n",
      {true, true});
  // The rollback must be real and not only reported, which is why the table is looked up again
  // after a further wait.
  EXPECT_TRUE(r.rolled_back);
  ASSERT_EQ(r.errors.size(), 1u) << errors_text(r);
  EXPECT_EQ(r.errors[0].index, 4u);
  EXPECT_EQ(r.errors[0].line, 0u);
  // 57014 is the server's code for a cancelled query, so the COMMIT ended through the cancel and
  // not through a fault in the trigger. Index and line follow the same rule as for a refused
  // COMMIT.
  EXPECT_EQ(r.errors[0].code, std::optional<std::string>("57014"));
  // Past the trigger's 15 s nothing has been committed after all.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_EQ(q("SELECT to_regclass('t') IS NULL"), "t");
}

// Waits until the server runs a statement containing `text` in the test database.
void wait_for_statement(ScriptDb& t, const std::string& db, const std::string& text) {
  // Sleeps 50 ms between up to 200 tries, so it gives up after ten seconds or a little more. The
  // failure is recorded, but the calling test goes on.
  for (int i = 0; i < 200; ++i) {
    // The counting query contains the searched text itself, so its own backend is left out. The
    // text becomes part of a LIKE pattern, where % and _ are wildcards; the _ in pg_sleep also
    // matches itself.
    const auto n =
        admin_sql("postgres", fmt::format("SELECT count(*) FROM pg_stat_activity WHERE datname = '{}' AND "
                                          "state = 'active' AND query LIKE '%{}%' AND pid <> pg_backend_pid()",
                                          db, text));
    // Exactly one: with two matching statements the wait would run to its end and fail.
    if (n == "1") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  (void)t;
  ADD_FAILURE() << "the statement never started";
}

TEST_F(ScriptRuns, CancelMidFile) {
  // In a single transaction the cancel undoes the CREATE TABLE too, so the table is gone. Without
  // one, the table and row 1 were committed before the sleep began and stay.
  struct Case {
    ScriptOptions options;
    std::string left;  // what the table holds afterwards
  } cases[] = {{{true, true}, "gone"}, {{false, false}, "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.single_transaction);
    q("DROP TABLE IF EXISTS t");
    const auto path = write_script(
        "CREATE TABLE t (id int);\nINSERT INTO t VALUES (1);\nSELECT pg_sleep(30);\nINSERT INTO t VALUES (2);\n");
    // run_sync blocks until the run is over, so the run gets its own thread and this one is free
    // to cancel it. The lambda refers to path and c, which is fine because running.get() waits for
    // it within the same round.
    auto running = std::async(std::launch::async, [&] { return run_sync(start(args(path, c.options, "exec-c"))); });
    // Without this wait the cancel could come before exec-c is known and would find nothing to
    // stop.
    wait_for_statement(*this, db, "pg_sleep(30)");
    (void)run_sync(cancel_query(*fx.state, {"exec-c"}));
    auto r = running.get();
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_TRUE(r->cancelled);
    // The interrupted pg_sleep counts as the third statement but is not recorded as an error; only
    // the cancelled flag tells of it.
    EXPECT_EQ(r->statements, 3u);
    EXPECT_TRUE(r->errors.empty()) << errors_text(r.value());
    EXPECT_EQ(r->rolled_back, c.options.single_transaction);
    // Looks for the table first, since selecting from a missing one would return psql's error text
    // instead of rows.
    EXPECT_EQ(q("SELECT to_regclass('t') IS NULL") == "t" ? "gone" : q("SELECT string_agg(id::text, ',') FROM t"),
              c.left);
    EXPECT_EQ(fx.state->running_operations.size(), 0u);
    // A cancel after the answer finds nothing.
    (void)run_sync(cancel_query(*fx.state, {"exec-c"}));
  }
  EXPECT_NE(fx.log_text().find("ran 3 statements (0 errors), cancelled in "), std::string::npos) << fx.log_text();
}

TEST_F(ScriptRuns, TheSameFileTwiceAtOnceRunsOnTwoConnections) {
  run_ok("CREATE TABLE seen (pid int);\n");
  // Each run notes its server process, and the sleep keeps it active long enough to be seen beside
  // the other.
  const auto path = write_script("INSERT INTO seen SELECT pg_backend_pid();\nSELECT pg_sleep(2);\n");
  auto first = std::async(std::launch::async, [&] { return run_sync(start(args(path, {}, "exec-a"))); });
  auto second = std::async(std::launch::async, [&] { return run_sync(start(args(path, {}, "exec-b"))); });
  // Both sleep at the same time.
  bool both = false;
  // Looks for one moment at which both sleeps are active. The two-second sleep has to be much
  // longer than a round of the loop, which is 25 ms and a query, or the overlap could be missed.
  for (int i = 0; i < 200 && !both; ++i) {
    both = q(fmt::format("SELECT count(*) FROM pg_stat_activity WHERE datname = '{}' AND state = 'active' AND "
                         "query LIKE '%pg_sleep(2)%' AND pid <> pg_backend_pid()",
                         db)) == "2";
    if (!both) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(both) << "the two runs did not run side by side";
  // get() waits for each run, so both have finished before the pids and the registry are checked.
  for (auto* run : {&first, &second}) {
    auto r = run->get();
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->statements, 2u);
    EXPECT_EQ(r->error_count, 0u) << errors_text(r.value());
  }
  // One shared connection would have left the same pid twice.
  EXPECT_EQ(q("SELECT count(DISTINCT pid) FROM seen"), "2");
  EXPECT_EQ(fx.state->running_operations.size(), 0u);
}

TEST_F(ScriptRuns, CancelDuringCopyLoadsNothing) {
  // The server stops reading the data for a while in the middle of the COPY.
  run_ok(
      "CREATE TABLE big (id int, pad text);\n"
      "CREATE FUNCTION pause() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.id = 5000 THEN PERFORM "
      "pg_sleep(30); END IF; RETURN NEW; END $$;\n"
      "CREATE TRIGGER pause BEFORE INSERT ON big FOR EACH ROW EXECUTE FUNCTION pause();\n");
  std::string text = "COPY big FROM stdin;\n";
  // About 9.5 MB in all, while the trigger pauses at row 5000, roughly 240 KB in. The cancel
  // therefore has to end a run that is still in the middle of its data.
  for (int i = 0; i < 200000; ++i) text += fmt::format("{}\t{}\n", i, std::string(40, 'x'));
  text += "\\.\nSELECT 1;\n";
  const auto path = write_script(text);
  auto running = std::async(std::launch::async, [&] {
    return run_sync(start(args(path, {true, false}, "exec-copy")));
  });
  // The COPY is active from its first row, so the cancel may arrive before or during the pause.
  // The expected outcome is the same.
  wait_for_statement(*this, db, "COPY big");
  (void)run_sync(cancel_query(*fx.state, {"exec-copy"}));
  auto r = running.get();
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_TRUE(r->cancelled);
  EXPECT_EQ(r->copied_rows, 0u);
  // Just the COPY; the SELECT after the data is never reached. A COPY is a single statement, so
  // the server undoes the rows it had already taken, even without a surrounding transaction.
  EXPECT_EQ(r->statements, 1u);
  EXPECT_EQ(q("SELECT count(*) FROM big"), "0");
}

TEST_F(ScriptRuns, ProgressEventsAreThrottled) {
  std::string text;
  // Seventy sleeps of 10 ms make the run last at least 0.7 s, long enough for several events. The
  // comment, the tab and the line break before the semicolon must not appear in the preview.
  for (int i = 0; i < 70; ++i) text += "-- step\nSELECT pg_sleep(0.01)\t\n  ;\n";
  const auto before = std::chrono::steady_clock::now();
  const auto s = run_ok(text);
  const auto after = std::chrono::steady_clock::now();
  EXPECT_EQ(s.statements, 70u);
  std::lock_guard l(events_mutex);
  ASSERT_FALSE(events.empty());
  const auto run_ms = std::chrono::duration_cast<std::chrono::milliseconds>(after - before).count();
  // At most one event for each full 100 ms: a run of 730 ms may send 7. The first event has to
  // wait its 100 ms too.
  EXPECT_LE(static_cast<long>(events.size()), run_ms / 100);
  EXPECT_GE(events.front().at - before, std::chrono::milliseconds(100));
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& p = events[i].progress;
    EXPECT_EQ(p.execution_id, "exec-1");
    EXPECT_EQ(p.current_preview, "SELECT pg_sleep(0.01)");
    EXPECT_EQ(p.total_bytes, text.size());
    EXPECT_LE(p.bytes_read, p.total_bytes);
    if (i > 0) {
      EXPECT_GE(events[i].at - events[i - 1].at, std::chrono::milliseconds(100));
      // Strictly more, because a gap of 100 ms normally holds several statements of about 10 ms.
      EXPECT_GT(p.statements_done, events[i - 1].progress.statements_done);
    }
  }
  // The raw string needs its j delimiter because the text contains a closing parenthesis followed
  // by a quote, which would end a plain one. The doubled braces are fmt's way to write single
  // ones.
  EXPECT_EQ(
      Json(events[0].progress).dump(),
      fmt::format(
          R"j({{"executionId":"exec-1","statementsDone":{},"bytesRead":{},"totalBytes":{},"errors":0,"currentPreview":"SELECT pg_sleep(0.01)"}})j",
          events[0].progress.statements_done, events[0].progress.bytes_read, text.size()));
}

TEST_F(ScriptRuns, RefusalsAndFailures) {
  // Read-only behind a pooler: refused before any connection or event.
  const auto pooled = connect(true, true);
  // args fills in the fixture's own writable session, so the read-only one is put in its place.
  auto a = args(write_script("SELECT 1;"), {});
  a.session_id = pooled;
  auto refused = run_sync(start(a));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "invalid input: This connection is read-only behind a pooler, so scripts can't run on it.");
  EXPECT_NE(fx.log_text().find("WARN  [logging] run_sql_file failed: invalid input: This connection is read-only"),
            std::string::npos);

  a.session_id = "no-such-session";
  EXPECT_EQ(run_sync(start(a)).error().display(), "session no-such-session is not connected");

  auto missing = run(files.path() / "absent.sql");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "io error: No such file or directory (os error 2)");
  // The registry entry must also be gone after a run that fails at opening its file.
  EXPECT_EQ(fx.state->running_operations.size(), 0u);
  EXPECT_NE(fx.log_text().find("sqlFile [scripts] failed after "), std::string::npos);

  auto other_db = args(write_script("SELECT 1;"), {});
  // The session itself is connected to db. The error about the other name shows that a run opens a
  // connection to the database given in its arguments.
  other_db.database = db + "_missing";
  auto no_db = run_sync(start(other_db));
  ASSERT_FALSE(no_db.ok());
  EXPECT_NE(no_db.error().display().find("does not exist"), std::string::npos) << no_db.error().display();
  std::lock_guard l(events_mutex);
  // None of the four failed runs got far enough to report progress.
  EXPECT_TRUE(events.empty());
}

TEST_F(ScriptRuns, PlainDumpRebuildsTheDatabase) {
  const auto src = db + "_b";
  admin_sql("postgres", fmt::format("CREATE DATABASE {} OWNER {}", src, testing::must_env("PELMORA_TEST_PG_USER")));
  // The content is picked to be hard to split: semicolons and a comment inside dollar quotes, an
  // apostrophe in a literal, and tabs, line breaks, backslashes and nulls in the rows. SET ROLE
  // makes the test user the owner. The dump sets owners again, and the test user, who runs it, may
  // name only itself.
  const auto made = admin_sql(src, fmt::format(R"(SET ROLE {};
CREATE SCHEMA app;
CREATE TABLE app.items (id serial PRIMARY KEY, name text NOT NULL, price numeric(10,2), tags text[], note text,
                        made timestamptz DEFAULT now());
CREATE INDEX items_name ON app.items (lower(name));
INSERT INTO app.items (name, price, tags, note)
  SELECT 'item ' || g, g * 1.25, ARRAY['a' || g, 'tab' || chr(9) || 'b'], CASE WHEN g % 7 = 0 THEN NULL
         ELSE repeat('line' || chr(10) || 'back\slash ', g % 5) END
  FROM generate_series(1, 4000) g;
CREATE FUNCTION app.total() RETURNS numeric LANGUAGE plpgsql AS $fn$
DECLARE s numeric; BEGIN SELECT sum(price) INTO s FROM app.items; RETURN s; -- $; ;
END $fn$;
CREATE FUNCTION app.tagged(t text) RETURNS SETOF app.items LANGUAGE sql STABLE AS $$ SELECT * FROM app.items WHERE t = ANY(tags) $$;
CREATE VIEW app.cheap AS SELECT id, name FROM app.items WHERE price < 10;
CREATE TABLE app.child (item int REFERENCES app.items, qty int CHECK (qty > 0));
INSERT INTO app.child SELECT g, g FROM generate_series(1, 100) g;
COMMENT ON TABLE app.items IS 'it''s; tricky';
)",
                                               testing::must_env("PELMORA_TEST_PG_USER")));
  ASSERT_EQ(made, "");
  const auto sock = testing::must_env("PELMORA_TEST_PG_SOCKET_DIR");
  const auto dump_cmd = [&](const std::string& d, const std::string& flags) {
    return fmt::format("/usr/lib/postgresql/15/bin/pg_dump -h '{}' -p {} -U postgres {} '{}'", sock, testing::pg_port(),
                       flags, d);
  };
  const auto dump = files.path() / "dump.sql";
  int status = 0;
  testing::run_capture(dump_cmd(src, "") + " > '" + dump.string() + "'", &status);
  ASSERT_EQ(status, 0);
  ASSERT_GT(std::filesystem::file_size(dump), 131072u);  // statements and COPY data cross read boundaries

  const auto s = run(dump, {true, false});
  ASSERT_TRUE(s.ok()) << s.error().display();
  EXPECT_EQ(s->error_count, 0u) << errors_text(s.value());
  // 4,000 rows of items and 100 of child.
  EXPECT_EQ(s->copied_rows, 4100u);
  EXPECT_EQ(s->bytes_read, s->total_bytes);
  // Recent pg_dump releases fence the file with \restrict and \unrestrict: skipped with a warning each.
  const auto restricted = testing::read_file_text(dump).find("\n\\restrict ") != std::string::npos;
  EXPECT_EQ(s->warning_count, restricted ? 2u : 0u);
  for (const auto& w : s->warnings) EXPECT_TRUE(w.message.starts_with("Skipped the psql command \\")) << w.message;

  // The same schema and the same rows. pg_dump's \restrict lines carry a random key each time.
  const auto strip_restrict = [](std::string text) {
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (!line.starts_with("\\restrict") && !line.starts_with("\\unrestrict")) out += line + "\n";
    return out;
  };
  const auto schema_a = strip_restrict(testing::run_capture(dump_cmd(src, "--schema-only")));
  const auto schema_b = strip_restrict(testing::run_capture(dump_cmd(db, "--schema-only")));
  // Two failed dumps could compare equal as well, so the text must first be long enough to be a
  // real schema.
  EXPECT_GT(schema_a.size(), 1000u);
  EXPECT_EQ(schema_a, schema_b);
  // Joins a digest of the rows of both tables with the result of app.total() and the last value of
  // the id sequence, so the restored function must work and new ids must go on from the same
  // number. The ORDER BY keeps the digest independent of how the rows are stored.
  const std::string checksum =
      "SELECT md5(string_agg(i::text, '|' ORDER BY id)) || md5((SELECT string_agg(c::text, '|' ORDER BY item) FROM "
      "app.child c)) || app.total() || (SELECT last_value FROM app.items_id_seq) FROM app.items i";
  EXPECT_EQ(admin_sql(src, checksum), q(checksum));
}

}  // namespace
}  // namespace pelmora
