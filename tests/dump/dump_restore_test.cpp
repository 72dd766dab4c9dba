// Dump and restore with the real pg_dump, pg_restore and psql against the test server: every format
// round-trips, options reach the tools, failures and cancels keep the user's files as they were.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>
#include <sstream>
#include <thread>

#include "dump/dump.hpp"
#include "dump/restore.hpp"
#include "dump/tool_discovery.hpp"
#include "pg/connect/session.hpp"
#include "script_file/script_fixture.hpp"
#include "state/session_lookup.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Seeds a database for each ToolDb test, dumps it with run_pg_dump, loads it with run_restore, and
// compares source and target through a fingerprint query and a schema dump. The cancel tests run
// the tool on a second thread, wait for the first progress event, then cancel by execution id. The
// plain TEST cases need no server: they check how options become arguments and how JSON is read
// and written. This seed script holds content that is easy to damage: names with capitals and a
// space, quotes and a $ in a function body, and a large object containing a zero byte.
constexpr const char* kFixtureSql = R"SQL(
CREATE SCHEMA "Mixed Case";
CREATE TABLE "Mixed Case"."Items" (id int PRIMARY KEY, label text NOT NULL);
INSERT INTO "Mixed Case"."Items" SELECT g, 'item ' || g FROM generate_series(1, 3000) g;
CREATE TABLE public.events (id bigserial PRIMARY KEY, payload jsonb, at timestamptz DEFAULT '2020-01-01');
INSERT INTO public.events (payload) SELECT jsonb_build_object('n', g, 'quote', 'it''s') FROM generate_series(1, 2000) g;
CREATE FUNCTION public.twice(x int) RETURNS int LANGUAGE plpgsql AS $body$
BEGIN
  RETURN x * 2; -- a $ sign and 'quotes'
END
$body$;
SELECT lo_from_bytea(0, '\x00ff6c6172676520'::bytea) IS NOT NULL;
)SQL";

// Everything that must survive a round trip, as one text.
constexpr const char* kFingerprintSql = R"SQL(
SELECT concat_ws(' | ',
  (SELECT md5(string_agg(i::text, ',' ORDER BY id)) FROM "Mixed Case"."Items" i),
  (SELECT md5(string_agg(e::text, ',' ORDER BY id)) FROM public.events e),
  (SELECT public.twice(21)),
  (SELECT string_agg(md5(lo_get(oid)), ',') FROM pg_largeobject_metadata),
  (SELECT last_value FROM public.events_id_seq));
)SQL";

// Shared base of the tests that run the tools. It adds the seeded source, throwaway target
// databases and blocking wrappers around dump and restore to ScriptDb. A test may call dump or
// restore from a second thread, so the progress list is filled under events_mutex.
class ToolDb : public ScriptDb {
 protected:
  void SetUp() override {
    ScriptDb::SetUp();
    if (IsSkipped()) return;
    // SET ROLE makes the test user own the seeded objects, and new_db gives its databases the same
    // owner. The expected "t" is the answer of the script's last SELECT, so it also shows that the
    // statements before it ran.
    ASSERT_EQ(q(fmt::format("SET ROLE {};{}", must_env("PELMORA_TEST_PG_USER"), kFixtureSql)), "t");
    // Taken before the test body changes anything. Row hashes are ordered by id, so physical row
    // order can't alter them. With this seed, twice(21) contributes 42 and the sequence
    // contributes 2000, one step for each inserted event.
    source_fingerprint = q(kFingerprintSql);
  }
  void TearDown() override {
    // FORCE ends connections that are still open on a target, such as the one lock_table opened
    // there; without it the drop would fail. IF EXISTS covers a name whose CREATE DATABASE failed.
    for (const auto& d : extra_dbs) admin_sql("postgres", fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE);", d));
    ScriptDb::TearDown();
  }

  // Creates an empty database owned by the test user and returns its name. The name goes into the
  // SQL unquoted, so a suffix must be a plain lower-case identifier part such as "par" or "r_tar".
  std::string new_db(const std::string& suffix) {
    const auto name = db + "_" + suffix;
    // Recorded before the CREATE runs, so TearDown also covers a database whose creation reported
    // an error.
    extra_dbs.push_back(name);
    EXPECT_EQ(
        admin_sql("postgres", fmt::format("CREATE DATABASE {} OWNER {};", name, must_env("PELMORA_TEST_PG_USER"))), "");
    return name;
  }
  // Calls pg_dump directly rather than through run_pg_dump, so the comparison doesn't depend on
  // the code under test. Source and target go through the same binary, which keeps version
  // differences out of the text. Error output is merged into the result so that a failed run shows
  // its reason.
  std::string schema_of(const std::string& database) {
    int status = 0;
    auto out = run_capture(fmt::format("/usr/lib/postgresql/15/bin/pg_dump -h '{}' -p {} -U postgres -s '{}' 2>&1",
                                       must_env("PELMORA_TEST_PG_SOCKET_DIR"), pg_port(), database),
                           &status);
    EXPECT_EQ(status, 0) << out;
    // each dump carries a random restrict key of its own
    std::string kept;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (!line.starts_with("\\restrict") && !line.starts_with("\\unrestrict")) kept += line + "\n";
    return kept;
  }

  // Returns a sink that appends each progress event to this fixture. It captures `this`, so the
  // fixture must outlive the run. The lock is needed because progress_count may be polled from the
  // test thread while a runner thread is inside dump or restore.
  ToolProgressSink recorder() {
    return [this](const ToolProgress& p) {
      std::lock_guard l(events_mutex);
      progress.push_back(p);
    };
  }
  std::size_t progress_count() {
    std::lock_guard l(events_mutex);
    return progress.size();
  }
  // Blocks until the dump has ended. An empty database or session means the fixture's own, so a
  // test names only what differs. The execution id is the key that cancel_running takes, so a test
  // that cancels passes its own.
  Result<DumpResult> dump(DumpOptions options, const fs::path& dest, std::string database = "",
                          std::string session = "", std::string eid = "dump-1") {
    return run_sync(run_pg_dump(
        *fx.state,
        DumpArgs{session.empty() ? session_id : session, database.empty() ? db : database, options, dest.string(), eid},
        recorder()));
  }
  // Same pattern as dump, except that the target database must be named: restoring over the source
  // has to be a deliberate choice of the test.
  Result<RestoreResult> restore(const fs::path& source, const std::string& into, RestoreOptions options = {},
                                std::string session = "", std::string eid = "restore-1") {
    return run_sync(
        run_restore(*fx.state, RestoreArgs{session.empty() ? session_id : session, into, source.string(), options, eid},
                    recorder()));
  }
  static DumpOptions options(BackupFormat f) {
    DumpOptions o;
    o.format = f;
    return o;
  }
  // The processes whose command line names `needle`, zombies aside.
  static std::vector<std::string> processes_naming(const std::string& needle) {
    std::vector<std::string> out;
    // Each process has an all-digit folder in /proc; other entries are skipped by name. A zombie
    // has an empty cmdline, so it can't match the needle.
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const auto name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string cmdline;
      try {
        cmdline = read_file_text(entry.path() / "cmdline");
      } catch (...) {
        // A process can exit between the listing and the read. That is an ordinary race here, so
        // the entry is passed over instead of failing the test.
        continue;
      }
      // Arguments in cmdline are separated by zero bytes. Spaces make the line searchable as one
      // text and readable when an assertion prints it.
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      if (cmdline.find(needle) != std::string::npos && name != std::to_string(::getpid())) out.push_back(cmdline);
    }
    return out;
  }
  // Gives processes time to exit after a cancel: up to 300 looks, 10 ms apart, so about 3 seconds
  // of waiting. It returns an empty list as soon as none is left. Otherwise a last look returns
  // the stragglers, and the failing assertion prints their command lines.
  std::vector<std::string> processes_gone(const std::string& needle) {
    for (int i = 0; i < 300; ++i) {
      auto left = processes_naming(needle);
      if (left.empty()) return left;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return processes_naming(needle);
  }
  // Holds ACCESS EXCLUSIVE on a table of `database` in an open transaction until released.
  std::shared_ptr<TabClient> lock_table(const std::string& database, const std::string& table) {
    auto s = run_sync(get_session(*fx.state, session_id)).value();
    auto tab = run_sync(client_for_tab(*s, "locker", database)).value();
    // ACCESS EXCLUSIVE conflicts even with the ACCESS SHARE lock pg_dump takes for reading, and
    // with the lock a data load needs. The tool therefore hangs on this table, which gives the
    // test a steady moment to cancel. The transaction stays open until the caller sends ROLLBACK
    // on the returned client.
    auto r = run_sync(tab->client->simple_query(fmt::format("BEGIN; LOCK TABLE {} IN ACCESS EXCLUSIVE MODE;", table)));
    EXPECT_TRUE(r.ok());
    return tab;
  }
  // Polls for up to 30 seconds until the tool has reported something, which shows that it has
  // really started. A fatal assertion in a helper leaves only the helper, so the caller still goes
  // on to cancel and join its thread.
  void wait_for_progress() {
    for (int i = 0; i < 3000 && progress_count() == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
    ASSERT_GT(progress_count(), 0u);
  }

  std::string source_fingerprint;
  std::vector<std::string> extra_dbs;
  // Written under events_mutex while a tool runs. Tests read or clear it directly only between
  // runs; during a run they go through progress_count.
  std::vector<ToolProgress> progress;
};

// Takes each format through the full path: dump, size and progress checks, format detection,
// restore into a new database, then comparison of data and schema. The source schema is captured
// once, since no step writes to the source.
TEST_F(ToolDb, EveryFormatRestoresIntoAnEmptyDatabase) {
  const auto source_schema = schema_of(db);
  struct Case {
    BackupFormat format;
    std::string name;
    // Set only for the directory format, because pg_dump can't run parallel jobs for the other
    // three. The same value is passed to the restore.
    std::optional<std::uint32_t> jobs;
  };
  for (const auto& c : std::vector<Case>{{BackupFormat::Plain, "backup.sql", std::nullopt},
                                         {BackupFormat::Custom, "backup.dump", std::nullopt},
                                         {BackupFormat::Directory, "backup-dir", 2},
                                         {BackupFormat::Tar, "backup.tar", std::nullopt}}) {
    SCOPED_TRACE(backup_format_text(c.format));
    // Cleared before the dump and again before the restore, so the checks can't pass on events
    // left by an earlier run or format.
    progress.clear();
    auto o = options(c.format);
    o.jobs = c.jobs;
    const auto dest = files.path() / c.name;
    auto dumped = dump(o, dest);
    ASSERT_TRUE(dumped.ok()) << dumped.error().display();
    EXPECT_EQ(dumped->path, dest.string());
    // For the directory format dest is a folder, so the reported size has to agree with
    // output_size for a folder as well as for a single file.
    EXPECT_EQ(dumped->bytes, output_size(dest));
    EXPECT_GT(dumped->bytes, 1000u);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().objects, 2u) << "two tables' rows were dumped";
    EXPECT_EQ(fs::directory_iterator(files.path())->path().filename().string().find(".partial"), std::string::npos);

    EXPECT_EQ(detect_backup_format(dest).value(), c.format);
    const auto target = new_db(std::string("r_") + backup_format_text(c.format));
    RestoreOptions ro;
    ro.jobs = c.jobs;
    progress.clear();
    auto restored = restore(dest, target, ro);
    ASSERT_TRUE(restored.ok()) << restored.error().display();
    EXPECT_EQ(restored->format, c.format);
    // The streamed message is evaluated only when the expectation fails. That is why front() is
    // fine here: it runs only if the list has at least one entry.
    EXPECT_TRUE(restored->errors.empty()) << restored->errors.front();
    EXPECT_FALSE(progress.empty());
    EXPECT_EQ(admin_sql(target, kFingerprintSql), source_fingerprint);
    EXPECT_EQ(schema_of(target), source_schema);
  }
}

// Combines a schema filter, a data exclusion and clean in one plain dump, then looks for their
// effects in the SQL text. Plain is the format whose content can be searched directly.
TEST_F(ToolDb, OptionsNarrowWhatIsDumped) {
  auto o = options(BackupFormat::Plain);
  o.schemas = {"Mixed Case"};
  o.exclude_data = {TableRef{"Mixed Case", "Items"}};
  o.content = BackupContent::All;
  o.clean = true;
  const auto dest = files.path() / "narrow.sql";
  auto dumped = dump(o, dest);
  ASSERT_TRUE(dumped.ok()) << dumped.error().display();
  const auto text = read_file_text(dest);
  EXPECT_NE(text.find("CREATE TABLE \"Mixed Case\".\"Items\""), std::string::npos);
  EXPECT_NE(text.find("DROP TABLE IF EXISTS \"Mixed Case\".\"Items\""), std::string::npos);
  // Plain dumps write rows as COPY blocks. The CREATE TABLE found above together with no COPY here
  // means the definition was kept and only the rows were left out.
  EXPECT_EQ(text.find("COPY \"Mixed Case\".\"Items\""), std::string::npos);
  EXPECT_EQ(text.find("public.events"), std::string::npos);
}

// Covers detection from content alone, including very short files, foreign archives and folders.
// Expected formats and expected error texts share one column, so each row states the whole answer
// for its path.
TEST_F(ToolDb, BackupFormatOfFilesAndFolders) {
  ASSERT_TRUE(dump(options(BackupFormat::Custom), files.path() / "a.dump").ok());
  ASSERT_TRUE(dump(options(BackupFormat::Tar), files.path() / "a.tar").ok());
  write_file_text(files.path() / "empty.sql", "");
  // Shorter than the five-character PGDMP mark. It must be read as plain text and not as an error,
  // while the next file, holding just the mark, already counts as custom.
  write_file_text(files.path() / "one", "P");
  write_file_text(files.path() / "exact", "PGDMP");
  write_file_text(files.path() / "text.sql", "SELECT 1;\n");
  // The length is given because the data ends in a zero byte; built from the bare literal, the
  // string would stop before it and hold three bytes instead of four.
  write_file_text(files.path() / "zipped.sql.gz", std::string("\x1f\x8b\x08\x00", 4));
  fs::create_directories(files.path() / "not-a-backup");
  // Here toc.dat is itself a folder. An entry of that name isn't enough: the answer must be the
  // same as for a folder without one.
  fs::create_directories(files.path() / "toc-folder" / "toc.dat");
  const auto tar_other = files.path() / "other.tar";
  int tar_status = 0;
  // Packs text.sql, so that file has to be written first. The result is a valid tar without a
  // pg_dump archive inside, and the table expects "plain" for it, unlike a.tar.
  run_capture(fmt::format("tar -cf '{}' -C '{}' text.sql", tar_other.string(), files.path().string()), &tar_status);
  ASSERT_EQ(tar_status, 0);

  struct Case {
    std::string name;
    std::string answer;
  };
  for (const auto& c : std::vector<Case>{
           {"a.dump", "custom"},
           {"a.tar", "tar"},
           {"empty.sql", "plain"},
           {"one", "plain"},
           {"exact", "custom"},
           {"text.sql", "plain"},
           {"other.tar", "plain"},
           {"zipped.sql.gz", "This file is gzip-compressed. Decompress it first, then restore the result."},
           {"not-a-backup", "This folder isn't a pg_dump directory backup: it has no toc.dat."},
           {"toc-folder", "This folder isn't a pg_dump directory backup: it has no toc.dat."},
           {"missing.dump", "io error: No such file or directory (os error 2)"},
       }) {
    auto r = detect_backup_format(files.path() / c.name);
    EXPECT_EQ(r.ok() ? std::string(backup_format_text(r.value())) : r.error().display(), c.answer) << c.name;
  }
}

TEST_F(ToolDb, RestoreRefusalsComeBeforeAnythingRuns) {
  const auto ro_session = connect(true, false);
  // The file named here is never created. Getting the read-only refusal instead of a missing-file
  // error shows that the session is checked before the path is opened.
  auto r = restore(files.path() / "never-read.dump", db, {}, ro_session);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), kReadOnlyRestoreRefusal);

  ASSERT_TRUE(dump(options(BackupFormat::Custom), files.path() / "a.dump").ok());
  RestoreOptions both;
  both.create = true;
  both.single_transaction = true;
  r = restore(files.path() / "a.dump", db, both);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "invalid input: \"Create the database\" and \"Single transaction\" can't be combined");
  // A refused restore must not stay registered as a running operation.
  EXPECT_EQ(fx.state->running_operations.size(), 0u);
}

// Runs a SQL file whose second statement fails. Without a single transaction psql commits
// statement by statement, so the first table stays, and stopping at the error keeps the third from
// being created.
TEST_F(ToolDb, PlainFileRestoreStopsAtTheFirstErrorAndNotesIgnoredOptions) {
  const auto script = files.path() / "broken.sql";
  write_file_text(script, "CREATE TABLE kept (x int);\nSELECT * FROM no_such_table;\nCREATE TABLE never (x int);\n");
  RestoreOptions o;
  // None of these three options can act on a plain script. They don't cause a refusal; the
  // successful run further down must name them in its warning.
  o.clean = true;
  o.no_owner = true;
  o.jobs = 4;
  auto r = restore(script, db, o);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().display().find("relation \"no_such_table\" does not exist"), std::string::npos)
      << r.error().display();
  EXPECT_EQ(q("SELECT to_regclass('never') IS NULL AND to_regclass('kept') IS NOT NULL"), "t");

  // Uses a new table name because `kept` still exists from the failed run and creating it again
  // would be an error.
  write_file_text(script, "CREATE TABLE fine (x int);\n");
  auto ok = restore(script, db, o);
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  EXPECT_EQ(ok->warnings.front(), "A SQL file runs as it is: ignored drop objects first, skip owners, parallel jobs.");
}

// Contrasts the two error modes on the same collisions. By default the restore succeeds and
// returns the messages in errors; with exit_on_error the first collision turns the whole result
// into a failure.
TEST_F(ToolDb, ArchiveRestoreGoingPastErrorsReportsThem) {
  ASSERT_TRUE(dump(options(BackupFormat::Custom), files.path() / "a.dump").ok());
  // restoring over the source itself: every CREATE collides
  auto r = restore(files.path() / "a.dump", db);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_FALSE(r->errors.empty());

  RestoreOptions stop;
  stop.exit_on_error = true;
  auto stopped = restore(files.path() / "a.dump", db, stop);
  ASSERT_FALSE(stopped.ok());
  EXPECT_NE(stopped.error().display().find("already exists"), std::string::npos) << stopped.error().display();
}

TEST_F(ToolDb, FailedDumpLeavesThePreviousBackupAsItWas) {
  const auto dest = files.path() / "good.dump";
  ASSERT_TRUE(dump(options(BackupFormat::Custom), dest).ok());
  const auto before = read_file_text(dest);
  // Aims at the existing backup file but names a database that doesn't exist, so the dump fails
  // with a good file already at its destination. The bytes must be unchanged, and the folder
  // listing below must show no leftover beside it.
  auto failed = dump(options(BackupFormat::Custom), dest, "no_such_database_here");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().display().find("no_such_database_here"), std::string::npos) << failed.error().display();
  EXPECT_EQ(read_file_text(dest), before);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(files.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"good.dump"});

  // A folder with content is refused for a directory dump and its file stays. An existing empty
  // folder is accepted, as the last part checks.
  fs::create_directories(files.path() / "full");
  write_file_text(files.path() / "full" / "keep.txt", "mine");
  auto refused = dump(options(BackupFormat::Directory), files.path() / "full");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("isn't empty"), std::string::npos);
  EXPECT_EQ(read_file_text(files.path() / "full" / "keep.txt"), "mine");

  fs::create_directories(files.path() / "empty-folder");
  auto into_empty = dump(options(BackupFormat::Directory), files.path() / "empty-folder");
  ASSERT_TRUE(into_empty.ok()) << into_empty.error().display();
  EXPECT_TRUE(fs::exists(files.path() / "empty-folder" / "toc.dat"));
}

// Blocks pg_dump on a locked table, cancels it by execution id, and checks that processes, files
// and the registered operation are all gone. The directory format with two jobs makes this cover a
// folder as output.
TEST_F(ToolDb, CancelledDumpLeavesNoProcessAndNoFile) {
  const auto dest = files.path() / "cancelled";
  auto locker = lock_table(db, "public.events");
  auto o = options(BackupFormat::Directory);
  o.jobs = 2;
  std::optional<Result<DumpResult>> result;
  // dump blocks its caller, so it needs a thread of its own while this one cancels. The result is
  // written by that thread and read only after join, so it needs no lock.
  std::thread runner([&] { result.emplace(dump(o, dest, "", "", "dump-cancel")); });
  wait_for_progress();
  run_sync(cancel_running(fx.state->running_operations, "dump-cancel"));
  // The lock is released only after this join. An earlier ROLLBACK could let the dump finish
  // normally before the cancel took effect.
  runner.join();
  (void)run_sync(locker->client->simple_query("ROLLBACK"));
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().display(), "cancelled");
  // The output path is part of the tool's command line, so searching for the test folder finds any
  // process of this dump that is still alive.
  EXPECT_EQ(processes_gone(files.path().string()), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(files.path())) << fs::directory_iterator(files.path())->path();
  EXPECT_EQ(fx.state->running_operations.size(), 0u);
}

// Cancels a restore made up of several processes. The schema is loaded first, so that the
// data-only run has an existing table to block on, and that table is locked in the target, not in
// the source.
TEST_F(ToolDb, CancelledParallelRestoreLeavesNoProcess) {
  const auto dir = files.path() / "parallel";
  auto o = options(BackupFormat::Directory);
  ASSERT_TRUE(dump(o, dir).ok());
  const auto target = new_db("par");
  RestoreOptions schema;
  schema.content = BackupContent::SchemaOnly;
  ASSERT_TRUE(restore(dir, target, schema).ok());
  auto l1 = lock_table(target, "public.events");
  // The dump and the schema restore above also recorded events. Without this, wait_for_progress
  // would return at once, before the cancelled restore had started.
  progress.clear();
  RestoreOptions data;
  data.content = BackupContent::DataOnly;
  data.jobs = 2;
  std::optional<Result<RestoreResult>> result;
  std::thread runner([&] { result.emplace(restore(dir, target, data, "", "restore-cancel")); });
  wait_for_progress();
  // both workers are at work or waiting on the lock
  for (int i = 0; i < 300 && processes_naming(dir.string()).size() < 3; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  // With two jobs there are three processes: the leader and two workers, which carry the same
  // command line with the folder path. Seeing all three before the cancel gives the later check
  // for leftovers its meaning.
  EXPECT_GE(processes_naming(dir.string()).size(), 3u);
  run_sync(cancel_running(fx.state->running_operations, "restore-cancel"));
  runner.join();
  (void)run_sync(l1->client->simple_query("ROLLBACK"));
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().display(), "cancelled");
  EXPECT_EQ(processes_gone(dir.string()), std::vector<std::string>{});
}

TEST_F(ToolDb, InheritedVariablesDoNotSteerTheTools) {
  const auto target = new_db("env");
  {
    // libpq reads these variables, and followed literally they would send the tools to another
    // host, port or service, or make the session read-only so that the restore couldn't write.
    // Both runs must use the session's own settings instead. The block ends the guard before the
    // fingerprint is checked.
    EnvGuard env({{"PGHOSTADDR", "192.0.2.1"},
                  {"PGSERVICE", "no_such_service"},
                  {"PGPORT", "1"},
                  {"PGSSLMODE", "require"},
                  {"PGDATABASE", "postgres"},
                  {"PGOPTIONS", "-c default_transaction_read_only=on"}});
    auto dumped = dump(options(BackupFormat::Custom), files.path() / "env.dump");
    ASSERT_TRUE(dumped.ok()) << dumped.error().display();
    auto restored = restore(files.path() / "env.dump", target);
    ASSERT_TRUE(restored.ok()) << restored.error().display();
  }
  EXPECT_EQ(admin_sql(target, kFingerprintSql), source_fingerprint);
}

// Shows that a session's TLS settings reach pg_dump: the profile asks for full verification and a
// client certificate, and the dump is given only the session id. It is skipped when the
// environment provides no client certificate.
TEST_F(ToolDb, DumpThroughAVerifiedTlsConnectionWithAClientCertificate) {
  if (!test_env("PELMORA_TEST_PG_CLIENT_CERT")) GTEST_SKIP() << "no client certificate";
  const auto cert_user = must_env("PELMORA_TEST_PG_CERT_USER");
  // The certificate user doesn't own the table, and pg_dump needs SELECT to lock and read it. The
  // sequence behind the bigserial column is dumped along with its table, so it needs its own
  // grant.
  q(fmt::format("GRANT SELECT ON public.events TO {}; GRANT SELECT, USAGE ON SEQUENCE public.events_id_seq TO {};",
                cert_user, cert_user));
  ConnectionProfileInput in;
  in.name = "tls";
  in.source.kind = SourceKind::Manual;
  // Full verification compares the host name with the server certificate, so this connection goes
  // to a name over TCP and not through the socket folder.
  in.source.host = "localhost";
  in.source.port = pg_port();
  in.database = db;
  in.username = cert_user;
  in.tls.ssl_mode = SslMode::VerifyFull;
  in.tls.ca_file = must_env("PELMORA_TEST_PG_CA");
  in.tls.cert_file = must_env("PELMORA_TEST_PG_CLIENT_CERT");
  in.tls.key_file = must_env("PELMORA_TEST_PG_CLIENT_KEY");
  auto saved = save_connection_profile(*fx.state, {in});
  ASSERT_TRUE(saved.ok()) << saved.error().display();
  auto info = run_sync(connect_profile(*fx.state, {saved->id}));
  ASSERT_TRUE(info.ok()) << info.error().display();
  sessions.push_back(info->session_id);
  auto o = options(BackupFormat::Plain);
  // Narrowed to the one table the certificate user was granted; a dump of the whole database would
  // also reach "Mixed Case"."Items", which that user has no grant for here.
  o.tables = {TableRef{"public", "events"}};
  auto dumped = dump(o, files.path() / "tls.sql", "", info->session_id);
  ASSERT_TRUE(dumped.ok()) << dumped.error().display();
  EXPECT_NE(read_file_text(files.path() / "tls.sql").find("COPY public.events"), std::string::npos);
}

TEST(DumpArguments, OptionsMapToArguments) {
  struct Case {
    std::string name;
    DumpOptions options;
    std::vector<std::string> extra;
  };
  // Builds options from a format and a change, so each row shows only what differs from the
  // defaults.
  auto with = [](BackupFormat f, auto change) {
    DumpOptions o;
    o.format = f;
    change(o);
    return o;
  };
  const std::vector<Case> cases = {
      {"format only", with(BackupFormat::Custom, [](DumpOptions&) {}), {}},
      {"tar ignores compression and jobs",
       with(BackupFormat::Tar,
            [](DumpOptions& o) {
              o.compression = 5;
              o.jobs = 4;
            }),
       {}},
      {"custom keeps level 0", with(BackupFormat::Custom, [](DumpOptions& o) { o.compression = 0; }), {"--compress=0"}},
      {"clean only for plain", with(BackupFormat::Custom, [](DumpOptions& o) { o.clean = true; }), {}},
      {"plain clean", with(BackupFormat::Plain, [](DumpOptions& o) { o.clean = true; }), {"--clean", "--if-exists"}},
      {"directory jobs 1", with(BackupFormat::Directory, [](DumpOptions& o) { o.jobs = 1; }), {}},
      {"everything",
       with(BackupFormat::Directory,
            [](DumpOptions& o) {
              o.content = BackupContent::SchemaOnly;
              // Names are quoted as SQL identifiers, which keeps capitals and spaces exact in the
              // tool's patterns. An inner quote is doubled: we"ird becomes "we""ird".
              o.schemas = {"Mixed Case", "we\"ird"};
              o.tables = {TableRef{"public", "t"}};
              o.exclude_data = {TableRef{"a b", "Log"}};
              o.no_owner = true;
              o.no_privileges = true;
              o.compression = 9;
              o.jobs = 3;
            }),
       {"--schema-only", "--schema=\"Mixed Case\"", "--schema=\"we\"\"ird\"", "--table=\"public\".\"t\"",
        "--exclude-table-data=\"a b\".\"Log\"", "--no-owner", "--no-privileges", "--compress=9", "--jobs=3"}},
  };
  for (const auto& c : cases) {
    // Every dump starts with these four arguments. The format is passed as the first letter of its
    // name, so directory gives --format=d. The comparison covers order as well as content.
    std::vector<std::string> expected{"--verbose", "--no-password",
                                      fmt::format("--format={}", backup_format_text(c.options.format)[0]),
                                      "--file=/b/x"};
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(dump_arguments(c.options, "/b/x"), expected) << c.name;
  }
  DumpOptions bad;
  bad.compression = 10;
  EXPECT_EQ(check_dump_options(bad).error().display(), "invalid input: compression level must be between 0 and 9");
  // Compression is cleared before jobs is made invalid, so the second message can come only from
  // the jobs check.
  bad.compression = std::nullopt;
  bad.jobs = 0;
  EXPECT_EQ(check_dump_options(bad).error().display(), "invalid input: jobs must be at least 1");
}

TEST(RestoreArguments, OptionsMapToArguments) {
  RestoreOptions o;
  // The database name travels inside a connection string, so its quote is escaped there: o'db
  // becomes dbname='o\'db'. The "--" ends the options, so a path that begins with a dash is still
  // taken as a file.
  EXPECT_EQ(pg_restore_arguments(o, BackupFormat::Custom, "o'db", "/b/x").value(),
            (std::vector<std::string>{"--verbose", "--no-password", "--dbname=dbname='o\\'db'", "--", "/b/x"}));
  o.clean = true;
  o.create = true;
  o.content = BackupContent::SchemaOnly;
  o.no_owner = true;
  o.no_privileges = true;
  o.exit_on_error = true;
  o.jobs = 4;
  EXPECT_EQ(pg_restore_arguments(o, BackupFormat::Directory, "d", "/b/x").value(),
            (std::vector<std::string>{"--verbose", "--no-password", "--dbname=dbname='d'", "--clean", "--if-exists",
                                      "--create", "--schema-only", "--no-owner", "--no-privileges", "--jobs=4",
                                      "--exit-on-error", "--", "/b/x"}));
  // jobs is still 4 in these options, but pg_restore can't restore a tar archive in parallel, so
  // the argument is left out without an error.
  auto tar = pg_restore_arguments(o, BackupFormat::Tar, "d", "/b/x").value();
  EXPECT_EQ(std::count(tar.begin(), tar.end(), "--jobs=4"), 0);
  // Must be switched off before single_transaction is set, because that pair is refused. A single
  // transaction also drops --jobs, since several workers can't share one transaction.
  o.create = false;
  o.single_transaction = true;
  auto single = pg_restore_arguments(o, BackupFormat::Custom, "d", "-x").value();
  EXPECT_NE(std::find(single.begin(), single.end(), "--single-transaction"), single.end());
  EXPECT_EQ(std::count(single.begin(), single.end(), "--jobs=4"), 0);
  EXPECT_EQ(single.back(), "-x");

  struct Refusal {
    RestoreOptions o;
    std::string text;
  };
  // Three option sets that are refused before any argument list is built: create with a single
  // transaction, clean with data only, and zero jobs.
  RestoreOptions a, b, c;
  a.create = a.single_transaction = true;
  b.content = BackupContent::DataOnly;
  b.clean = true;
  c.jobs = 0;
  for (const auto& r :
       std::vector<Refusal>{{a, "invalid input: \"Create the database\" and \"Single transaction\" can't be combined"},
                            {b, "invalid input: \"Drop objects first\" can't be combined with data only"},
                            {c, "invalid input: jobs must be at least 1"}}) {
    EXPECT_EQ(pg_restore_arguments(r.o, BackupFormat::Custom, "d", "/x").error().display(), r.text);
  }

  // The pair refused for archives is accepted for a plain file. create has no psql argument and
  // only appears in the note, while single_transaction is passed on, so nothing conflicts.
  RestoreOptions plain;
  plain.create = true;
  plain.single_transaction = true;
  EXPECT_EQ(psql_restore_arguments(plain, "d", "/s.sql"),
            (std::vector<std::string>{"--no-psqlrc", "--no-password", "--set=ON_ERROR_STOP=1", "--dbname=dbname='d'",
                                      "--single-transaction", "--file=/s.sql"}));
  EXPECT_EQ(plain_ignored_options_note(plain).value(), "A SQL file runs as it is: ignored create the database.");
  plain.create = false;
  // One job is what happens anyway, so it isn't reported as ignored; with nothing to report, the
  // function returns no note at all.
  plain.jobs = 1;
  EXPECT_EQ(plain_ignored_options_note(plain), std::nullopt);
}

TEST(BackupOptionsJson, ReadersAcceptObjectsAndArrays) {
  // Mixes the accepted spellings: an enum as an object with a null value, a table as a pair or as
  // an object, null for an unset number, and an unknown member that is skipped.
  auto dump_opts = read_dump_options(json::parse_text(
      R"({"format":{"directory":null},"content":"data_only","tables":[["s","t"]],"excludeData":[{"schema":"a","name":"b"}],"compression":null,"jobs":4,"unknown":1})"));
  EXPECT_EQ(dump_opts.format, BackupFormat::Directory);
  EXPECT_EQ(dump_opts.content, BackupContent::DataOnly);
  EXPECT_EQ(dump_opts.tables[0].name, "t");
  EXPECT_EQ(dump_opts.exclude_data[0].schema, "a");
  EXPECT_EQ(dump_opts.jobs, 4u);
  struct Bad {
    std::string text, message;
  };
  // Each row breaks one rule of the reader. 300 and -1 fail because they don't fit the integer
  // type, which is separate from the 0 to 9 check in check_dump_options. An array must have
  // exactly 10 elements: one is too short, and the row with 11 is refused too.
  for (const auto& b : std::vector<Bad>{
           {R"({"content":"all"})", "missing field `format`"},
           {R"({"format":"zip"})", "unknown variant `zip`, expected one of `custom`, `plain`, `directory` or `tar`"},
           {R"({"format":"plain","compression":300})", "invalid value: integer `300`, expected u8"},
           {R"({"format":"plain","compression":-1})", "invalid value: integer `-1`, expected u8"},
           {R"(["plain"])", "invalid length 1, expected struct DumpOptions with 10 elements"},
           {R"(["plain","all",[],[],[],false,false,false,null,null,1])", "fewer elements in array"},
           {R"({"format":"plain","tables":[["s"]]})", "invalid length 1, expected struct TableRef with 2 elements"},
       }) {
    try {
      (void)read_dump_options(json::parse_text(b.text));
      // Reached only if reading did not throw, so input that is wrongly accepted fails the test
      // instead of passing unnoticed.
      ADD_FAILURE() << b.text;
    } catch (const json::ReadError& e) {
      EXPECT_EQ(std::string(e.what()), b.message) << b.text;
    }
  }
  // In array form position decides the meaning: content comes first, clean second, exit_on_error
  // seventh and jobs eighth, where null leaves it unset. Reordering the members would change what
  // existing arrays mean.
  auto ro = read_restore_options(json::parse_text(R"(["schema_only",true,false,false,false,false,true,null])"));
  EXPECT_EQ(ro.content, BackupContent::SchemaOnly);
  EXPECT_TRUE(ro.clean);
  EXPECT_TRUE(ro.exit_on_error);
  EXPECT_FALSE(ro.jobs);
  try {
    (void)read_restore_options(json::parse_text(R"({"clean":"yes"})"));
    ADD_FAILURE();
  } catch (const json::ReadError& e) {
    EXPECT_EQ(std::string(e.what()), "invalid type: string \"yes\", expected a boolean");
  }
}

}  // namespace
}  // namespace pelmora::testing

namespace pelmora::testing {
namespace {

// Compares serialized text, not parsed values, so a renamed or reordered member fails even when
// the data is equal.
TEST(BackupJson, AnswersKeepTheirMemberOrder) {
  struct Case {
    json::Json value;
    std::string text;
  };
  PgToolsInfo info;
  // Only pg_dump gets an entry. The expected text shows that tools with none are still written as
  // empty arrays and not left out.
  info.pg_dump = {PgToolEntry{"/usr/bin/pg_dump", "15.8", 15}};
  info.searched = {"PATH"};
  for (
      const auto& c : std::vector<Case>{
          {json::Json(ToolProgress{"e", "pg_dump: x", 2}), R"({"executionId":"e","line":"pg_dump: x","objects":2})"},
          {json::Json(DumpResult{"/b/x.dump", 10, 5, {"w"}}),
           R"({"path":"/b/x.dump","bytes":10,"elapsedMs":5,"warnings":["w"]})"},
          {json::Json(RestoreResult{BackupFormat::Tar, 7, {}, {"e"}}),
           R"({"format":"tar","elapsedMs":7,"warnings":[],"errors":["e"]})"},
          {json::Json(info),
           R"({"pgDump":[{"path":"/usr/bin/pg_dump","version":"15.8","major":15}],"pgRestore":[],"psql":[],"searched":["PATH"]})"},
      }) {
    EXPECT_EQ(c.value.dump(), c.text);
  }
}

}  // namespace
}  // namespace pelmora::testing

namespace pelmora::testing {
namespace {

// The four commands through the real command table, as the page sends them.
TEST_F(ToolDb, CommandsAnswerThroughTheCommandTable) {
  auto tools = fx.call("pg_tools_info", json::Json::object());
  ASSERT_TRUE(tools.ok) << tools.value.dump();
  EXPECT_FALSE(tools.value["pgDump"].empty());
  // The last searched place is reported as the pattern itself, star included, not as the folders
  // it matches.
  EXPECT_EQ(tools.value["searched"].back(), "/usr/pgsql-*/bin");

  const auto dest = (files.path() / "cmd.dump").string();
  auto dumped = fx.call("dump_database", json::Json{{"sessionId", session_id},
                                                    {"database", db},
                                                    {"options", {{"format", "custom"}}},
                                                    {"destPath", dest},
                                                    {"executionId", "cmd-dump"}});
  ASSERT_TRUE(dumped.ok) << dumped.value.dump();
  EXPECT_EQ(dumped.value["path"], dest);
  // Asks about the file the previous command has just written, so it needs that dump to have
  // succeeded.
  EXPECT_EQ(fx.call("backup_format", json::Json{{"path", dest}}).value, "custom");

  struct Refused {
    std::string command;
    json::Json payload;
    std::string text;
  };
  // Both payloads are wrong only inside options. The answer must name the argument and the command
  // and then carry the reader's own message, such as the missing `format`.
  for (const auto& r : std::vector<Refused>{
           {"dump_database",
            {{"sessionId", session_id},
             {"database", db},
             {"options", {{"content", "all"}}},
             {"destPath", dest},
             {"executionId", "x"}},
            "invalid args `options` for command `dump_database`: missing field `format`"},
           {"restore_database",
            {{"sessionId", session_id},
             {"database", db},
             {"sourcePath", dest},
             {"options", {{"clean", 1}}},
             {"executionId", "x"}},
            "invalid args `options` for command `restore_database`: invalid type: integer `1`, expected a boolean"},
       }) {
    auto a = fx.call(r.command, r.payload);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, r.text) << r.command;
  }
  // Leaves out a whole argument instead of a member of options. The check looks only for the
  // argument's name, not for the full wording.
  auto missing = fx.call(
      "restore_database",
      json::Json{{"sessionId", session_id}, {"database", db}, {"sourcePath", dest}, {"options", json::Json::object()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.get<std::string>().find("executionId"), std::string::npos) << missing.value.dump();
}

}  // namespace
}  // namespace pelmora::testing
