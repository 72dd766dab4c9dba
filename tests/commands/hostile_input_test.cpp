// Bad input as a careless or hostile caller of the page's bridge could send it, through the real command
// table: each case is answered with a clear text, the app keeps answering, the server and the files are
// as they were, and the log keeps one record per line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "commands/sidebar_layout.hpp"
#include "json/strict_parse.hpp"
#include "pg/pg_peer.hpp"
#include "profiles/profile_fixture.hpp"
#include "saved_scripts/store.hpp"

namespace pelmora {
namespace {

using testing::Answer;
using testing::must_env;

// Calls a command with its arguments given as JSON text, read the way the shell reads the page's message.
std::future<Answer> send_text(testing::ProfileFixture& f, const std::string& name, const std::string& args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  // Text nested too deeply makes this parser throw, so such a case leaves send_text before a
  // request exists; the test that sends it catches the error.
  auto parsed = json::parse_text_noting_duplicates(args);
  IpcRequest r;
  r.command = name;
  r.payload = std::move(parsed.value);
  // The parsed value holds just the last of two equal keys, so the duplicates are noted beside it;
  // without this the command would take the last value and have nothing to refuse.
  note_duplicate_args(r, parsed.duplicates, {});
  r.responder = Responder([promise](bool ok, Json v) { promise->set_value(Answer{ok, std::move(v)}); });
  f.table->dispatch(std::move(r), *f.states, std::make_shared<testing::NullApp>());
  return future;
}

// An error text is returned as it is and other values as JSON, so a command that succeeds with
// nothing reads as null.
std::string answer_text(const Answer& a) { return a.value.is_string() ? a.value.get<std::string>() : a.value.dump(); }

std::string json_text(const std::string& s) { return Json(s).dump(); }

class HostileInput : public ::testing::Test {
 protected:
  HostileInput() {
    auto layout = std::make_shared<SidebarLayoutStore>();
    layout->path = f.config / "sidebar_layout.json";
    f.states->manage(layout);
    f.states->manage(load_saved_scripts(f.config.path(), f.config / "home").value());
  }
  Answer call(const std::string& name, const std::string& args) { return send_text(f, name, args).get(); }

  // Another command still answers, and every record of the log is one whole line.
  void expect_alive_and_log_whole() {
    EXPECT_TRUE(f.call("list_connection_profiles", Json::object()).ok);
    // Time to the millisecond, offset, level padded to five characters, target in brackets, then
    // the message. In this grammar a dot matches neither line feed nor carriage return, so a
    // message broken by one of them fails: after a raw line feed the second piece has no time of
    // its own, and a raw carriage return stops the match.
    const std::regex record(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d (ERROR|WARN |INFO ) \[[^\]]*\] .*)");
    std::istringstream lines(f.log_text());
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(std::regex_match(line, record)) << line.substr(0, 200);
      // The dot does accept a NUL, so that needs a check of its own.
      EXPECT_EQ(line.find('\0'), std::string::npos);
    }
  }

  testing::ProfileFixture f;
};

TEST_F(HostileInput, NestedDuplicatesAndDepthOfArguments) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The error names the top-level argument and then the repeated key, even when that key lies
  // deeper inside. The limit is 128 levels. In the first layout case the outer object is level 1,
  // so the 128th bracket would be level 129; it stands after the 10 characters of {"layout":,
  // hence column 138. The last case has two objects and 126 arrays, exactly 128 levels, and is
  // accepted.
  const struct {
    std::string command;
    std::string args;
    std::string answer;
  } cases[] = {
      {"save_connection_profile",
       R"({"input":{"name":"a","name":"b","source":{"kind":"manual","host":"h","port":5432}}})",
       "invalid args `input` for command `save_connection_profile`: duplicate field `name`"},
      {"save_connection_profile",
       R"({"input":{"name":"a","source":{"kind":"manual","kind":"uri","host":"h","port":1}}})",
       "invalid args `input` for command `save_connection_profile`: duplicate field `kind`"},
      {"get_connection_profile", R"({"id":"a","id":"b"})",
       "invalid args `id` for command `get_connection_profile`: duplicate field `id`"},
      // Members no parameter names are ignored, duplicates inside them too.
      {"get_connection_profile", R"({"id":"x","extra":{"a":1,"a":2}})", "not found: connection profile x"},
      {"browse_table",
       R"({"sessionId":"s","database":"d","schema":"public","table":"t",
           "input":{"whereClause":null,"orderBy":null,"limit":10,"limit":100000,"offset":0}})",
       "invalid args `input` for command `browse_table`: duplicate field `limit`"},
      {"apply_edits",
       R"({"sessionId":"s","database":"d","schema":"public","table":"t","tabId":"t1",
           "edits":[{"kind":"delete","kind":"insert","key":[{"column":"id","value":"1"}]}]})",
       "invalid args `edits` for command `apply_edits`: duplicate field `kind`"},
      {"apply_edits",
       R"({"sessionId":"s","database":"d","schema":"public","table":"t","tabId":"t1",
           "edits":[{"kind":"delete","key":[{"column":"id","value":"1","value":"2"}]}]})",
       "invalid args `edits` for command `apply_edits`: duplicate field `value`"},
      {"run_sql_file",
       R"({"sessionId":"s","database":"d","path":"/tmp/x.sql","options":{"stopOnError":false,"stopOnError":true},
           "executionId":"e"})",
       "invalid args `options` for command `run_sql_file`: duplicate field `stopOnError`"},
      {"save_sidebar_layout", R"({"layout":)" + deep + "}",
       "nested too deeply: more than 128 levels of arrays and objects at line 1 column 138"},
      {"save_sidebar_layout", R"({"layout":{"a":)" + std::string(126, '[') + std::string(126, ']') + "}}", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.substr(0, 120));
    // Errors come by two ways: from the command as an answer, or as an exception from the parser
    // inside send_text. Both are held against the same expected text.
    try {
      EXPECT_EQ(answer_text(call(c.command, c.args)), c.answer);
    } catch (const json::ReadError& e) {  // the shell answers "malformed IPC message: {}" with it
      EXPECT_EQ(e.what(), c.answer);
    }
    expect_alive_and_log_whole();
  }
}

TEST_F(HostileInput, DeepFilesAreRefusedWhenRead) {
  // An object directly inside an object isn't valid JSON, yet the errors below speak of depth, so
  // the depth has to be counted before the grammar is judged.
  const std::string deep = std::string(100000, '{') + std::string(100000, '}');
  // One bracket comes before the braces, so level 129 is the 128th brace, at column 1 + 128 = 129.
  testing::write_file_text(f.config / "connections.json", "[" + deep + "]");
  try {
    f.reload();
    ADD_FAILURE() << "a profile file nested 100,000 deep was loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "invalid input: connections.json is corrupt: nested too deeply: more than 128 levels of arrays and "
              "objects at line 1 column 129");
  }
  const auto import = f.config / "deep.json";
  testing::write_file_text(import, R"({"type":"pelmora-connections","version":1,"connections":)" + deep + "}");
  // The command answers with the parser's error, unlike the reload above, which throws. The text
  // before the braces is 56 characters long and opens one level, so level 129 begins at column 56
  // + 128 = 184.
  EXPECT_EQ(answer_text(call("preview_connections_import", fmt::format(R"({{"srcPath":{}}})", json_text(import)))),
            "invalid input: not a recognized connections file: nested too deeply: more than 128 levels of arrays and "
            "objects at line 1 column 184");
  EXPECT_THROW(json::parse_text_strict(deep), json::ReadError);
  EXPECT_THROW(json::parse_text_checked(deep), json::ReadError);
  // Brackets inside strings are text, not nesting.
  EXPECT_EQ(json::parse_text(json_text(deep)).get<std::string>(), deep);
}

TEST_F(HostileInput, NestedDuplicatesAreListedWithTheirPath) {
  const auto noted = json::parse_text_noting_duplicates(R"({"a":[{"b":{"c":1,"c":2}}],"d":0,"d":3})");
  ASSERT_EQ(noted.duplicates.size(), 2u);
  // The path is made of the keys around the repeated one; the position in the array between a and
  // b leaves no part in it. A duplicate at the top level has an empty path.
  EXPECT_EQ(noted.duplicates[0].path, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(noted.duplicates[0].key, "c");
  EXPECT_TRUE(noted.duplicates[1].path.empty());
  EXPECT_EQ(noted.duplicates[1].key, "d");
  EXPECT_EQ(noted.value.dump(), R"({"a":[{"b":{"c":2}}],"d":3})");  // the last one counts, as before
}

TEST_F(HostileInput, ChosenPaths) {
  testing::TempDir work;
  const auto fifo = work / "pipe.sql";
  // Opening a pipe for reading normally waits for a writer, so a command that did so without
  // looking at the kind of file first would hang, and the test with it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto fifo_svg = work / "pipe.svg";
  ASSERT_EQ(::mkfifo(fifo_svg.c_str(), 0600), 0);
  const auto big = work / "big.json";
  { std::ofstream(big).close(); }
  std::filesystem::resize_file(big, 17u * 1024 * 1024);
  // The program's own folders, where its state files live.
  testing::TempDir xdg;
  // Kept so that the end of the test can put it back; the variable belongs to the whole process
  // and points at a temporary folder meanwhile.
  const auto old_config = testing::test_env("XDG_CONFIG_HOME");
  ::setenv("XDG_CONFIG_HOME", xdg.path().c_str(), 1);
  const auto own = xdg / "app.pelmora" / "connections.json";
  std::filesystem::create_directories(own.parent_path());
  testing::write_file_text(own, "[]");

  const auto p = [](const std::filesystem::path& path) { return json_text(path.string()); };
  const auto with_nul = [&](const std::string& before, const std::string& after) {
    auto text = json_text((work / before).string());
    text.insert(text.size() - 1, "\\u0000" + after);
    return text;
  };
  const std::string not_regular = " is not a regular file";
  // The refusals fall into a few kinds: a NUL in the path, a relative path, a pipe or device, a
  // file over the size limit, and a name in the program's own folder. The last kind covers names
  // that don't exist yet, such as diagram.svg, so it isn't limited to the state files already
  // there.
  const struct {
    std::string command;
    std::string args;
    std::string answer;
  } cases[] = {
      {"save_svg", fmt::format(R"({{"path":{},"contents":"<svg/>"}})", with_nul("evil.sh", ".svg")),
       "invalid input: The path can't contain the NUL character."},
      {"save_svg", R"({"path":"out.svg","contents":"<svg/>"})",
       "invalid input: out.svg is not an absolute path: choose the file again."},
      {"save_svg", fmt::format(R"({{"path":{},"contents":"<svg/>"}})", p(fifo_svg)),
       "invalid input: " + fifo_svg.string() + not_regular},
      {"save_svg", fmt::format(R"({{"path":{},"contents":"<svg/>"}})", p(own.parent_path() / "diagram.svg")),
       "invalid input: " + (own.parent_path() / "diagram.svg").string() +
           " is one of Pelmora's own files: choose another name."},
      {"export_connections", fmt::format(R"({{"destPath":{},"includeSecrets":false}})", p(own)),
       "invalid input: " + own.string() + " is one of Pelmora's own files: choose another name."},
      {"export_connections", fmt::format(R"({{"destPath":{},"includeSecrets":true}})", p(fifo)),
       "invalid input: " + fifo.string() + not_regular},
      {"export_connections", R"({"destPath":"export.json","includeSecrets":false})",
       "invalid input: export.json is not an absolute path: choose the file again."},
      {"preview_connections_import", R"({"srcPath":"/dev/zero"})", "invalid input: /dev/zero" + not_regular},
      {"preview_connections_import", fmt::format(R"({{"srcPath":{}}})", p(fifo)),
       "invalid input: " + fifo.string() + not_regular},
      {"preview_connections_import", fmt::format(R"({{"srcPath":{}}})", p(big)),
       "invalid input: " + big.string() + " is larger than 16 MB: this is not a file to read whole."},
      {"import_connections", R"({"srcPath":"/etc/passwd\u0000.json"})",
       "invalid input: The path can't contain the NUL character."},
      {"sql_file_info", R"({"path":"/etc/passwd\u0000.sql"})",
       "invalid input: The path can't contain the NUL character."},
      {"sql_file_info", R"({"path":"script.sql"})",
       "invalid input: script.sql is not an absolute path: choose the file again."},
      {"sql_file_info", fmt::format(R"({{"path":{}}})", p(fifo)), "invalid input: " + fifo.string() + not_regular},
      {"sql_file_info", R"({"path":"/dev/zero"})", "invalid input: /dev/zero" + not_regular},
      {"save_script", fmt::format(R"({{"path":{},"content":"SELECT 1"}})", p(fifo)),
       "invalid input: " + fifo.string() + not_regular},
      {"save_script", R"({"path":"notes.sql","content":"SELECT 1"})",
       "invalid input: notes.sql is not an absolute path: choose the file again."},
      {"save_script", fmt::format(R"({{"path":{},"content":"SELECT 1"}})", with_nul("evil.sh", ".sql")),
       "invalid input: The path can't contain the NUL character."},
  };
  // Eight requests on pipes at once: none of them waits for a writer or a reader.
  std::vector<std::future<Answer>> at_once;
  for (int i = 0; i < 8; ++i)
    at_once.push_back(send_text(f, "sql_file_info", fmt::format(R"({{"path":{}}})", p(fifo))));
  for (auto& a : at_once) EXPECT_FALSE(a.get().ok);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    EXPECT_EQ(answer_text(call(c.command, c.args)), c.answer);
    expect_alive_and_log_whole();
  }
  EXPECT_FALSE(std::filesystem::exists(work / "evil.sh"));
  EXPECT_FALSE(std::filesystem::exists("out.svg"));
  EXPECT_EQ(testing::read_file_text(own), "[]");
  // A regular file and a new one are still fine.
  EXPECT_TRUE(call("save_svg", fmt::format(R"({{"path":{},"contents":"<svg/>"}})", p(work / "d.svg"))).ok);
  EXPECT_TRUE(
      call("export_connections", fmt::format(R"({{"destPath":{},"includeSecrets":false}})", p(work / "export.json")))
          .ok);
  EXPECT_TRUE(call("preview_connections_import", fmt::format(R"({{"srcPath":{}}})", p(work / "export.json"))).ok);
  // The checks made since the variable was set are EXPECTs, which don't leave the test when they
  // fail, so this line is still reached and later tests find the old value or none.
  if (old_config) ::setenv("XDG_CONFIG_HOME", old_config->c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(HostileInput, LogRecordsStayOneLineAndShort) {
  const std::string forged = "x\n2020-01-01 00:00:00.000 +00:00 ERROR [app] forged\r\x1b[2J\u0085";
  EXPECT_FALSE(call("get_connection_profile", fmt::format(R"({{"id":{}}})", json_text(forged))).ok);
  expect_alive_and_log_whole();
  // The line check alone isn't enough, as a forged record in the right shape could fit its
  // pattern. Here the message must hold the line feed, the carriage return, the terminal escape
  // and U+0085 as visible escapes on one line.
  EXPECT_NE(f.log_text().find(R"(x\n2020-01-01 00:00:00.000 +00:00 ERROR [app] forged\r\u{1b}[2J\u{85})"),
            std::string::npos)
      << f.log_text();

  const auto before = f.log_text().size();
  const std::string huge(10 * 1024 * 1024, 'a');
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(call("get_connection_profile", fmt::format(R"({{"id":{}}})", json_text(huge))).ok);
  const auto log = f.log_text();
  EXPECT_LT(log.size() - before, 3u * 2000);
  // 10485790 is the 10 * 1024 * 1024 = 10485760 characters of the id plus the 30 of "not found:
  // connection profile " before it: the count is of the whole message, not of the part that was
  // kept.
  EXPECT_NE(log.find("\u2026 (10485790 characters in all)"), std::string::npos);
  expect_alive_and_log_whole();
}

// ---- against the server ----

class HostileInputOnServer : public HostileInput {
 protected:
  // Saves a profile from the test environment and connects with it, leaving the session id that
  // args() puts into its requests. An ASSERT that fails in SetUp keeps the test body from running
  // without a session.
  void SetUp() override {
    PELMORA_NEED_PG();
    Json input = {{"name", "hostile"},
                  {"source",
                   {{"kind", "manual"},
                    {"host", must_env("PELMORA_TEST_PG_HOST")},
                    {"port", std::stoi(must_env("PELMORA_TEST_PG_PORT"))}}},
                  {"database", must_env("PELMORA_TEST_PG_DB")},
                  {"username", must_env("PELMORA_TEST_PG_USER")},
                  {"password", must_env("PELMORA_TEST_PG_PASSWORD")}};
    auto saved = f.call("save_connection_profile", {{"input", input}});
    ASSERT_TRUE(saved.ok) << saved.value;
    auto connected = f.call("connect", {{"id", saved.value["id"]}});
    ASSERT_TRUE(connected.ok) << connected.value;
    session = connected.value["sessionId"].get<std::string>();
    db = must_env("PELMORA_TEST_PG_DB");
  }

  // Runs SQL with psql, as someone checking the server by hand would, and gives its unaligned output.
  std::string psql(const std::string& sql) {
    const auto file = scratch / "check.sql";
    testing::write_file_text(file, sql);
    // -X skips the user's psqlrc, -q, -A and -t leave bare values, and ON_ERROR_STOP ends the
    // script at its first error. This is a connection of its own, so what it reads doesn't go
    // through the session under test. A single value comes back with a line break after it, as in
    // "2\n".
    return testing::run_capture(fmt::format(
        "PGPASSWORD='{}' PGSSLMODE=prefer psql -X -q -A -t -v ON_ERROR_STOP=1 -h '{}' -p '{}' -U '{}' -d '{}' -f '{}'",
        must_env("PELMORA_TEST_PG_PASSWORD"), must_env("PELMORA_TEST_PG_HOST"), must_env("PELMORA_TEST_PG_PORT"),
        must_env("PELMORA_TEST_PG_USER"), db, file.string()));
  }

  // members is JSON text without its outer braces and must hold at least one member, since a comma
  // stands before it.
  std::string args(const std::string& members) {
    return fmt::format(R"({{"sessionId":{},"database":{},{}}})", json_text(session), json_text(db), members);
  }

  testing::TempDir scratch;
  std::string session;
  std::string db;
};

TEST_F(HostileInputOnServer, NulInValuesAndSqlIsRefused) {
  // The first DROP clears a table that a broken-off run may have left. The two rows are known, so
  // a change to either shows up in the check after each case.
  psql(
      "DROP TABLE IF EXISTS hostile_victim;\n"
      "CREATE TABLE hostile_victim (id text PRIMARY KEY, v text);\n"
      "INSERT INTO hostile_victim VALUES ('1', 'x'), ('2', 'y');\n");
  const std::string table = R"("schema":"public","table":"hostile_victim","tabId":"t1")";
  const std::string nul_value = "invalid input: Text values can't contain the NUL character.";
  const std::string nul_sql = "invalid input: SQL text can't contain the NUL character.";
  const auto fifo = scratch / "pipe.sql";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Cut at the NUL, the edits would delete row 1, store ab in row 2 and add row 3, and count_rows
  // would filter by true, so the text must be refused whole and not shortened. In the run_sql case
  // a DROP stands behind the NUL. The last case gives a pipe as the script to run.
  const struct {
    std::string command;
    std::string members;
    std::string answer;
  } cases[] = {
      {"apply_edits", table + R"(,"edits":[{"kind":"delete","key":[{"column":"id","value":"1\u0000junk"}]}])",
       nul_value},
      {"apply_edits", table + R"(,"edits":[{"kind":"update","key":[{"column":"id","value":"2"}],
                             "values":[{"column":"v","value":"ab\u0000cd"}]}])",
       nul_value},
      {"apply_edits", table + R"(,"edits":[{"kind":"insert","values":[{"column":"id","value":"3\u0000"}]}])",
       nul_value},
      {"run_sql", R"("tabId":"t1","sql":"SELECT 1\u0000; DROP TABLE hostile_victim")", nul_sql},
      {"count_rows", R"("schema":"public","table":"hostile_victim","whereClause":"true\u0000junk")", nul_sql},
      {"run_sql_file", fmt::format(R"("path":{},"options":{{}},"executionId":"e1")", json_text(fifo.string())),
       "invalid input: " + fifo.string() + " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.members);
    // A console run answers its statement's failure inside its result.
    const auto answer = answer_text(call(c.command, args(c.members)));
    EXPECT_NE(answer.find(c.answer), std::string::npos) << answer;
    EXPECT_EQ(psql("SELECT string_agg(id || '=' || v, ',' ORDER BY id) FROM hostile_victim;"), "1=x,2=y\n");
    const auto alive = call("run_sql", args(R"("tabId":"t1","sql":"SELECT 1")"));
    EXPECT_TRUE(alive.ok) << alive.value;
    expect_alive_and_log_whole();
  }
  psql("DROP TABLE hostile_victim;");
}

TEST_F(HostileInputOnServer, DisconnectCancelsWhatRunsOnTheSession) {
  const std::string sleep = "SELECT pg_sleep(30) AS hostile_disconnect";
  std::vector<std::future<Answer>> runs;
  // Each run has its own tab and execution id, and both are sent without waiting, so two
  // statements can be in progress on one session.
  for (const char* id : {"run-a", "run-b"})
    runs.push_back(send_text(
        f, "run_sql",
        args(fmt::format(R"("tabId":{},"sql":{},"executionId":{})", json_text(id), json_text(sleep), json_text(id)))));
  // The alias in the sleeping statements is the marker searched for here. This query holds the
  // marker in its own text and is active while it runs, so its own backend has to be left out of
  // the count.
  const std::string running =
      "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%hostile_disconnect%' "
      "AND pid <> pg_backend_pid();";
  // Both statements have reached the server before the disconnect.
  for (int i = 0; i < 500 && psql(running) != "2\n"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Without both statements running the disconnect would prove nothing, so the test stops here if
  // 500 tries, with 20 ms between them, weren't enough.
  ASSERT_EQ(psql(running), "2\n");

  const auto closed = call("disconnect", fmt::format(R"({{"sessionId":{}}})", json_text(session)));
  EXPECT_TRUE(closed.ok) << closed.value;
  for (auto& r : runs) EXPECT_EQ(answer_text(r.get()), "cancelled");
  // The answers may arrive before the server has stopped the statements, so the count is polled
  // again instead of being read once.
  for (int i = 0; i < 500 && psql(running) != "0\n"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(psql(running), "0\n");
  expect_alive_and_log_whole();
  EXPECT_NE(f.log_text().find("disconnected \"hostile\""), std::string::npos) << f.log_text();
}

}  // namespace
}  // namespace pelmora
