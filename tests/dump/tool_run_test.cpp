// One client-tool run: the environment it gets, how its output lines are counted, collected and
// throttled into progress, the failure text, and a cancel that leaves no process behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <mutex>
#include <sstream>
#include <thread>

#include "dump/tool_run.hpp"
#include "pg/pg_peer.hpp"
#include "test_support.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;
using Clock = ToolOutputTally::Clock;
using std::chrono::milliseconds;

struct Recorded {
  std::vector<ToolProgress> events;
  // The sink holds a pointer to this object, so a Recorded must stay in place and outlive the
  // tally it is given to.
  ToolProgressSink sink() {
    return [this](const ToolProgress& p) { events.push_back(p); };
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.line);
    return out;
  }
};

TEST(ToolOutput, ThrottleKeepsTheNewestHeldLineForTheEnd) {
  Recorded r;
  const auto t0 = Clock::now();
  ToolOutputTally tally(ToolKind::PgDump, "e1", r.sink(), t0);
  tally.on_line("first", t0);                      // at once
  tally.on_line("second", t0 + milliseconds(10));  // held
  tally.on_line("third", t0 + milliseconds(50));   // held, replaces second
  tally.on_line("fourth", t0 + milliseconds(80));  // emitted, drops third
  tally.on_line("fifth", t0 + milliseconds(100));  // held until the end
  // The window runs from the last line sent on, not from the first one: fifth comes 20 ms after
  // fourth and is held, while fourth came 80 ms after first.
  EXPECT_EQ(r.lines(), (std::vector<std::string>{"first", "fourth"}));
  tally.flush();
  EXPECT_EQ(r.lines(), (std::vector<std::string>{"first", "fourth", "fifth"}));
  tally.flush();
  EXPECT_EQ(r.events.size(), 3u);
  for (const auto& e : r.events) EXPECT_EQ(e.execution_id, "e1");
}

TEST(ToolOutput, ObjectsCountedPerTool) {
  struct Case {
    ToolKind kind;
    std::string line;
    bool counts;
  };
  // Each tool has its own wording. For pg_restore the word "creating" needs an object after it,
  // and a psql line has to begin with CREATE in capitals and go on with a second word.
  const std::vector<Case> cases = {
      {ToolKind::PgDump, "pg_dump: dumping contents of table \"public.t\"", true},
      {ToolKind::PgDump, "pg_dump: reading schemas", false},
      {ToolKind::PgRestore, "pg_restore: creating TABLE \"public.t\"", true},
      {ToolKind::PgRestore, "pg_restore: processing data for table \"public.t\"", true},
      {ToolKind::PgRestore, "pg_restore: creating", false},
      {ToolKind::Psql, "CREATE TABLE", true},
      {ToolKind::Psql, "CREATE", false},
      {ToolKind::Psql, " CREATE TABLE", false},
      {ToolKind::Psql, "create table", false},
  };
  for (const auto& c : cases) {
    ToolOutputTally tally(c.kind, "e", nullptr, Clock::now());
    tally.on_line(c.line, Clock::now());
    EXPECT_EQ(tally.objects(), c.counts ? 1u : 0u) << c.line;
  }
  // the test sees the whole line, even past the 400 characters that are kept
  ToolOutputTally tally(ToolKind::PgDump, "e", nullptr, Clock::now());
  tally.on_line(std::string(420, 'x') + "dumping contents of table", Clock::now());
  EXPECT_EQ(tally.objects(), 1u);
}

TEST(ToolOutput, WarningsErrorsAndTheRestoreSummary) {
  struct Case {
    ToolKind kind;
    std::string line;
    bool warning, error, ignored;
  };
  // Warnings are found in either case of letters, while errors depend on the tool: psql counts
  // "ERROR:" and not "error:". One line can be both. The restore summary sets errors_ignored and
  // is then left out of the warnings, but only as a pg_restore line that starts at the first
  // column and ends in a number; otherwise it is an ordinary warning.
  const std::vector<Case> cases = {
      {ToolKind::PgDump, "pg_dump: warning: there are circular foreign-key constraints", true, false, false},
      {ToolKind::PgRestore, "pg_restore: error: could not execute query: ERROR:  x", false, true, false},
      {ToolKind::Psql, "psql:/tmp/a.sql:3: ERROR:  relation \"t\" does not exist", false, true, false},
      {ToolKind::Psql, "ERROR:  syntax error", false, true, false},
      {ToolKind::Psql, "error: something", false, false, false},
      {ToolKind::PgRestore, "pg_restore: WARNING: error: both", true, true, false},
      {ToolKind::PgRestore, "pg_restore: warning: errors ignored on restore: 3", false, false, true},
      // the same words anywhere else never turn a failure into a success
      {ToolKind::PgRestore, "pg_restore: error: table \"warning: errors ignored on restore: 1\" failed", true, true,
       false},
      {ToolKind::PgRestore, "  pg_restore: warning: errors ignored on restore: 3", true, false, false},
      {ToolKind::PgRestore, "pg_restore: warning: errors ignored on restore: many", true, false, false},
      {ToolKind::Psql, "pg_restore: warning: errors ignored on restore: 3", true, false, false},
  };
  for (const auto& c : cases) {
    ToolOutputTally tally(c.kind, "e", nullptr, Clock::now());
    tally.on_line(c.line, Clock::now());
    auto& o = tally.outcome();
    EXPECT_EQ(o.warnings.size(), c.warning ? 1u : 0u) << c.line;
    EXPECT_EQ(o.errors.size(), c.error ? 1u : 0u) << c.line;
    EXPECT_EQ(o.errors_ignored, c.ignored) << c.line;
    EXPECT_EQ(o.tail.back(), c.line);
  }
}

TEST(ToolOutput, BoundedCollectionsAndShortLines) {
  ToolOutputTally tally(ToolKind::PgDump, "e", nullptr, Clock::now());
  // Warnings keep the first 100 lines, 0 to 99, and drop the rest; the tail keeps the last 12, so
  // 130 lines leave 118 to 129.
  for (int i = 0; i < 130; ++i) tally.on_line(fmt::format("pg_dump: warning: number {}", i), Clock::now());
  auto& o = tally.outcome();
  EXPECT_EQ(o.warnings.size(), 100u);
  EXPECT_EQ(o.warnings.back(), "pg_dump: warning: number 99");
  ASSERT_EQ(o.tail.size(), 12u);
  EXPECT_EQ(o.tail.front(), "pg_dump: warning: number 118");
  EXPECT_EQ(o.tail.back(), "pg_dump: warning: number 129");

  EXPECT_EQ(shorten_line(std::string(400, 'a')), std::string(400, 'a'));
  EXPECT_EQ(shorten_line(std::string(401, 'a')), std::string(400, 'a') + "...");
  // The limit counts characters, not bytes: each é takes two bytes in UTF-8, so 800 bytes are kept
  // here and no character is cut in half.
  std::string wide;
  for (int i = 0; i < 401; ++i) wide += "é";
  std::string kept;
  for (int i = 0; i < 400; ++i) kept += "é";
  EXPECT_EQ(shorten_line(wide), kept + "...");
}

TEST(ToolOutput, FailureTexts) {
  ToolRunOutcome o;
  o.exit = ChildExit{true, 1};
  EXPECT_EQ(child_exit_message(o, "pg_dump").display(), "pg_dump failed with exit code 1.");
  o.exit = ChildExit{false, 9};
  EXPECT_EQ(child_exit_message(o, "psql").display(), "psql was stopped before it finished.");
  // Once there is output, its last lines replace the general sentence, joined by newlines.
  o.tail = {"a", "b"};
  EXPECT_EQ(child_exit_message(o, "psql").display(), "a\nb");
  EXPECT_EQ(child_exit_message(o, "psql").kind(), AppErrorKind::Tool);
}

TEST(ToolEnvironment, ConnectionVariables) {
  ToolConnection c;
  c.hosts = "db1.example,db2.example";
  c.host_addrs = "10.0.0.1";
  c.ports = "5432,5433";
  c.user = "alice";
  c.password = "s3cret";
  c.app_name = "Pelmora";
  c.ssl_mode = SslMode::VerifyFull;
  // libpq takes a timeout of 0 as no limit, so it is raised to 1; the 3 further down goes through
  // unchanged.
  c.connect_timeout_secs = 0;
  c.session_roots = "/cfg/roots.pem";
  // The list is compared with its order, and the replacement below relies on PGSSLROOTCERT being
  // at index 8.
  EnvPairs expected = {{"PGDATABASE", "app"},       {"PGHOST", "db1.example,db2.example"},
                       {"PGHOSTADDR", "10.0.0.1"},  {"PGPORT", "5432,5433"},
                       {"PGUSER", "alice"},         {"PGPASSWORD", "s3cret"},
                       {"PGAPPNAME", "Pelmora"},    {"PGSSLMODE", "verify-full"},
                       {"PGSSLROOTCERT", "system"}, {"PGCONNECT_TIMEOUT", "1"}};
  EXPECT_EQ(libpq_env_for_connection(c, "app", 16), expected);
  // a tool that cannot name the system store gets the roots the session trusts
  expected[8] = {"PGSSLROOTCERT", "/cfg/roots.pem"};
  EXPECT_EQ(libpq_env_for_connection(c, "app", 15), expected);

  c.root_cert = "";
  c.connect_timeout_secs = 3;
  auto env = libpq_env_for_connection(c, "app", 16);
  EXPECT_EQ(std::count_if(env.begin(), env.end(), [](auto& p) { return p.first == "PGSSLROOTCERT"; }), 0);
  EXPECT_EQ(env.back(), (std::pair<std::string, std::string>{"PGCONNECT_TIMEOUT", "3"}));

  // Inherited names starting with PG are dropped, even PGX, so nothing from the caller's shell can
  // redirect the connection. The tally looks for English words such as "warning:", so translated
  // messages would go uncounted; LANGUAGE and LC_MESSAGES are therefore replaced.
  const auto whole = tool_environment(
      {"HOME=/home/a", "PGHOSTADDR=10.9.9.9", "PGSERVICE=other", "PGSYSCONFDIR=/etc/x", "PGSSLNEGOTIATION=direct",
       "PG_COLOR=always", "LANGUAGE=de", "LC_MESSAGES=de_DE.UTF-8", "PGX=1", "PATH=/usr/bin"},
      {{"PGDATABASE", "app"}});
  EXPECT_EQ(whole, (std::vector<std::string>{"HOME=/home/a", "PATH=/usr/bin", "PGDATABASE=app", "PG_COLOR=never",
                                             "LC_MESSAGES=C", "LANGUAGE=C"}));
}

TEST(ToolEnvironment, DatabaseNameInAConnectionString) {
  EXPECT_EQ(quote_conninfo_value("plain"), "dbname='plain'");
  EXPECT_EQ(quote_conninfo_value("o'brien"), "dbname='o\\'brien'");
  EXPECT_EQ(quote_conninfo_value("back\\slash"), "dbname='back\\\\slash'");
  // The backslash and the quote are each escaped, giving three backslashes before the quote. With
  // the quote alone escaped, the given backslash would pair up with the added one, the quote would
  // close the value and host= would be read as a setting.
  EXPECT_EQ(quote_conninfo_value("x\\' host=evil"), "dbname='x\\\\\\' host=evil'");
}

// Runs of stand-in tools (shell scripts) through the real runner.
class ToolRun : public ::testing::Test {
 protected:
  std::string script(const std::string& name, const std::string& body) {
    const auto p = dir.path() / name;
    write_file_text(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p.string();
  }
  Result<ToolRunOutcome> run(const std::string& path, CancelHandles cancel, EnvPairs env = {}) {
    return run_sync(run_client_tool(ToolRunRequest{"exec-1", ToolKind::PgDump, path, {"--flag"}, std::move(env)},
                                    std::move(cancel), [this](const ToolProgress& p) {
                                      std::lock_guard l(m);
                                      events.push_back(p);
                                    }));
  }
  // The handles are shared pointers, so the copy moved into the runner and the one a test keeps
  // act on the same flag.
  static CancelHandles fresh() {
    return CancelHandles{std::make_shared<std::atomic<bool>>(false), std::make_shared<Notifier>()};
  }

  TempDir dir;
  std::mutex m;
  std::vector<ToolProgress> events;
};

TEST_F(ToolRun, LinesFromBothStreamsArriveCleaned) {
  // Blank lines are dropped, the carriage return and trailing blanks are cut, and "last", which
  // has no newline, still counts as a line. The byte \377 is not valid UTF-8 and becomes the
  // replacement character EF BF BD.
  const auto tool = script("pg_dump", R"SH((printf 'one\r\n   \r\n\n' ; printf 'two\377\n' >&2 ; printf 'last  ')
echo "env: $PGDATABASE $PG_COLOR $LC_MESSAGES $1 $PGSERVICE" >&2
exit 3
)SH");
  EnvGuard inherited({{"PGSERVICE", "elsewhere"}});
  auto r = run(tool, fresh(), {{"PGDATABASE", "app"}});
  // Exit code 3 is part of the outcome, not an error of the run.
  ASSERT_TRUE(r.ok()) << r.error().display();
  auto tail = std::vector<std::string>(r->tail.begin(), r->tail.end());
  // Lines from stdout and stderr may arrive in either order, so they are sorted first.
  std::sort(tail.begin(), tail.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"env: app never C --flag", "last", "one", "two\xEF\xBF\xBD"}));
  EXPECT_TRUE(r->exit.exited);
  EXPECT_EQ(r->exit.code, 3);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().execution_id, "exec-1");
}

TEST_F(ToolRun, ToolThatCannotStart) {
  auto r = run((dir.path() / "missing-tool.sh").string(), fresh());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "Couldn't start missing-tool: No such file or directory");
}

TEST_F(ToolRun, CancelKillsTheToolAndEveryProcessItStarted) {
  const auto pids = dir.path() / "pids";
  // The process ids go to a temporary name first and mv puts the file in place complete, so the
  // waiting thread cannot act on half of it. The wait keeps the shell alive beside its child.
  const auto tool = script("pg_restore", fmt::format(R"(sleep 60 &
echo $! > '{0}.tmp'
echo $$ >> '{0}.tmp'
mv '{0}.tmp' '{0}'
echo started
wait
)",
                                                     pids.string()));
  auto cancel = fresh();
  std::thread canceller([&] {
    while (!fs::exists(pids)) std::this_thread::sleep_for(milliseconds(10));
    // The flag is set before the notification, so a waiter that wakes up finds it set.
    cancel.cancelled->store(true);
    cancel.notify->notify_waiters();
  });
  auto r = run(tool, cancel);
  // The thread is joined before an ASSERT can return from the test, since destroying a joinable
  // std::thread ends the program.
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), AppErrorKind::Cancelled);
  std::istringstream in(read_file_text(pids));
  for (int pid; in >> pid;) {
    // a killed child of a killed shell is reaped by whoever adopts it; it must not run on
    const auto stat = fmt::format("/proc/{}/stat", pid);
    // The state letter follows the closing parenthesis of the command name in the stat file, and Z
    // is a zombie. The loop allows each process about 2 seconds, 200 times 10 ms.
    for (int i = 0; i < 200 && fs::exists(stat) && read_file_text(stat).find(") Z ") == std::string::npos; ++i)
      std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(!fs::exists(stat) || read_file_text(stat).find(") Z ") != std::string::npos) << "pid " << pid;
  }
}

TEST_F(ToolRun, CancelBeforeAnyOutput) {
  auto cancel = fresh();
  // The flag is set with no notification, so the runner has to look at the flag itself; waiting
  // for a notify would last the tool's 60 seconds.
  cancel.cancelled->store(true);
  auto r = run(script("pg_dump", "sleep 60\n"), cancel);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "cancelled");
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace pelmora::testing
