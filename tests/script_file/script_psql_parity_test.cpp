// Script runs compared with the interactive terminal: the statements the server receives when a file
// runs here and when `psql -X -f` runs it, read from the server's own statement log.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "script_file/script_fixture.hpp"

namespace pelmora {
namespace {

using testing::admin_sql;
using testing::must_env;
using testing::run_sync;
using testing::ScriptDb;

// The statements the server logged ("LOG:  statement: ...") after `from` bytes of its log; a record's
// further lines start with a tab.
std::vector<std::string> logged_statements(const std::filesystem::path& log, std::uintmax_t from) {
  std::ifstream in(log, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::vector<std::string> out;
  bool in_statement = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '\t') {
      if (in_statement) out.back() += "\n" + line.substr(1);
      continue;
    }
    const auto at = line.find("LOG:  statement: ");
    in_statement = at != std::string::npos;
    if (in_statement) out.push_back(line.substr(at + 17));
  }
  return out;
}

// White space runs made one space, a final semicolon dropped: the two senders differ only there.
std::string normalized(std::string_view sql) {
  std::string out;
  bool space = false;
  for (const char c : sql) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  while (!out.empty() && (out.back() == ';' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) out += s + "\n";
  return out;
}

class ScriptParity : public ScriptDb {
 protected:
  void SetUp() override {
    ScriptDb::SetUp();
    if (db.empty()) return;
    reference = db + "_b";
    const auto user = must_env("PELMORA_TEST_PG_USER");
    ASSERT_EQ(admin_sql("postgres", fmt::format("CREATE DATABASE {} OWNER {};", reference, user)), "");
    // Only new connections of the test role to these two databases log their statements: the
    // session's own connection predates the setting, and set-up and checks run as another role.
    for (const auto& d : {db, reference})
      ASSERT_EQ(admin_sql("postgres", fmt::format("ALTER ROLE {} IN DATABASE {} SET log_statement = 'all';", user, d)),
                "");
    log = std::filesystem::path(must_env("PELMORA_TEST_PG_SOCKET_DIR")).parent_path() / "server.log";
  }

  void reset(const std::string& d) {
    ASSERT_EQ(admin_sql(d, fmt::format("SET client_min_messages = warning; DROP SCHEMA public CASCADE; "
                                       "CREATE SCHEMA public AUTHORIZATION {};",
                                       must_env("PELMORA_TEST_PG_USER"))),
              "");
  }

  // The statements the server received while psql ran the file.
  std::vector<std::string> psql_statements(const std::filesystem::path& file) {
    reset(reference);
    const auto from = std::filesystem::file_size(log);
    (void)testing::run_capture(fmt::format(
        "PGPASSWORD='{}' /usr/lib/postgresql/15/bin/psql -h '{}' -p {} -U '{}' -d '{}' -X -q -f '{}' >/dev/null 2>&1",
        must_env("PELMORA_TEST_PG_PASSWORD"), must_env("PELMORA_TEST_PG_HOST"), testing::pg_port(),
        must_env("PELMORA_TEST_PG_USER"), reference, file.string()));
    return logged_statements(log, from);
  }

  // The statements the server received while the file ran here, and the run's summary.
  std::pair<std::vector<std::string>, ScriptRunSummary> our_statements(const std::filesystem::path& file) {
    reset(db);
    const auto from = std::filesystem::file_size(log);
    auto r = run(file, {false, false});
    EXPECT_TRUE(r.ok()) << r.error().display();
    return {logged_statements(log, from), r.ok() ? std::move(r).value() : ScriptRunSummary{}};
  }

  std::string reference;
  std::filesystem::path log;
};

std::string warnings_text(const ScriptRunSummary& s) {
  std::string out;
  for (const auto& w : s.warnings) out += fmt::format("{}: {}\n", w.line, w.message);
  return out;
}

std::string errors_text(const ScriptRunSummary& s) {
  std::string out;
  for (const auto& e : s.errors) out += fmt::format("{}@{} {} {}\n", e.index, e.line, e.code.value_or("-"), e.message);
  return out;
}

// Each file runs here and through psql; the server must receive the same statements, apart from what
// psql alone does for a meta-command (`psql_only`, normalized), and the summary must tell what was
// skipped.
TEST_F(ScriptParity, TheServerReceivesWhatPsqlSends) {
  struct Case {
    std::string name;
    std::string file;
    std::uint64_t statements;
    std::string warnings;
    std::uint64_t errors = 0;
    std::vector<std::string> psql_only = {};
  } cases[] = {
      {"semicolons that continue the query",
       "CREATE TABLE t (a int)\\; INSERT INTO t VALUES (1)\\;\nINSERT INTO t VALUES (2);\nSELECT count(*) FROM t;\n", 2,
       ""},
      {"\\; at the end of the file", "SELECT 1;\nSELECT 2\\;", 2, ""},
      {"\\g and \\gx end the statement", "SELECT 1 \\g\nSELECT 2,\n  3\n\\gx\nSELECT 4;\n", 3, ""},
      {"\\gset runs the query once", "SELECT 1 AS x \\gset\nSELECT 2;\n", 2,
       "1: Skipped the psql command \\gset: only SQL runs here.\n"},
      {"\\gexec runs the query, not its results",
       "SELECT 'SELECT 42' \\gexec\n",
       1,
       "1: Skipped the psql command \\gexec: only SQL runs here.\n",
       0,
       {"SELECT 42"}},
      {"\\crosstabview", "SELECT 1 AS a, 2 AS b, 3 AS c\n\\crosstabview\nSELECT 5;\n", 2,
       "2: Skipped the psql command \\crosstabview: only SQL runs here.\n"},
      {"\\gdesc describes without running",
       "SELECT 1 AS a \\gdesc\nSELECT 2;\n",
       1,
       "1: Skipped the psql command \\gdesc: only SQL runs here.\n",
       0,
       {"SELECT name AS \"Column\", pg_catalog.format_type(tp, tpm) AS \"Type\" FROM (VALUES ('a', "
        "'23'::pg_catalog.oid, "
        "-1)) s(name, tp, tpm)"}},
      {"a backslash line inside a statement is not SQL", "SELECT 1,\n\\set x 5\n  2;\nSELECT 3 \\echo x\n, 4;\n", 2,
       "2: Skipped the psql command \\set: only SQL runs here.\n"
       "4: Skipped the psql command \\echo: only SQL runs here.\n"},
      {"backslashes in literals, names and comments",
       "SELECT E'a\\\\b\\'c', 'd\\', 1 AS \"e\\\", $$\\g$$, $t$ \\gset $t$ /* \\g */ -- \\g\n;\nSELECT 2;\n", 2, ""},
      {"COPY data", "CREATE TABLE c (a int);\nCOPY c FROM stdin;\n1\n2\n\\.\nSELECT count(*) FROM c;\n", 3, ""},
      {"a skipped backslash line where no statement has begun", "\\set x 1\nSELECT 1;\n", 1,
       "1: Skipped the psql command \\set: only SQL runs here.\n"},
      {"literals follow the server's standard_conforming_strings",
       "SET standard_conforming_strings = off;\nSELECT 'it\\'s; here', E'\\'', 'a\\\\';\nSELECT 2 \\gset\n"
       "RESET standard_conforming_strings;\nSELECT 'b\\';\nSELECT 3;\n",
       6, "3: Skipped the psql command \\gset: only SQL runs here.\n"},
      {"a transaction rolled back takes the setting back",
       "BEGIN;\nSET LOCAL standard_conforming_strings = off;\nSELECT 'it\\'s; here';\nROLLBACK;\nSELECT 'b\\';\n", 5,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = write_script(c.file);
    std::vector<std::string> theirs;
    for (const auto& s : psql_statements(file))
      if (std::find(c.psql_only.begin(), c.psql_only.end(), normalized(s)) == c.psql_only.end())
        theirs.push_back(normalized(s));
    const auto [sent, summary] = our_statements(file);
    std::vector<std::string> ours;
    for (const auto& s : sent) ours.push_back(normalized(s));
    EXPECT_EQ(joined(ours), joined(theirs));
    EXPECT_EQ(summary.statements, c.statements);
    EXPECT_EQ(warnings_text(summary), c.warnings);
    EXPECT_EQ(summary.warning_count, summary.warnings.size());
    EXPECT_EQ(summary.error_count, c.errors) << errors_text(summary);
  }
}

// A COPY the server refuses: its data lines are skipped up to the end-of-data line, and the skip is
// recorded at the COPY, also when no data follows and the skip runs to the end of the file.
TEST_F(ScriptParity, ARefusedCopyNamesTheLinesItSkipped) {
  struct Case {
    std::string name;
    std::string file;
    std::vector<std::string> sent;
    std::string errors;
  } cases[] = {
      {"data and its end",
       "SELECT 1;\nCOPY nowhere FROM stdin;\n1\t2\n3\t4\n\\.\nSELECT 2;\n",
       {"SELECT 1", "COPY nowhere FROM stdin", "SELECT 2"},
       "2@2 42P01 relation \"nowhere\" does not exist\n"
       "2@2 - lines 3\u20135 were skipped as the refused COPY's data\n"},
      {"no data: the skip runs to the end of the file",
       "COPY nowhere FROM stdin;\nSELECT 1;\nSELECT 2;",
       {"COPY nowhere FROM stdin"},
       "1@1 42P01 relation \"nowhere\" does not exist\n"
       "1@1 - lines 2\u20133 were skipped as the refused COPY's data\n"},
      {"a statement over two lines with a comment after it",
       "COPY nowhere\n  FROM stdin; -- the data\r\n5\r\n\\.\r\nSELECT 3;\r\n",
       {"COPY nowhere FROM stdin", "SELECT 3"},
       "1@1 42P01 relation \"nowhere\" does not exist\n"
       "1@1 - lines 3\u20134 were skipped as the refused COPY's data\n"},
      {"invalid UTF-8 in the statement",
       "COPY nowhere /* \xff */ FROM stdin;\n1\n\\.\nSELECT 5;\n",
       {"COPY nowhere /* \uFFFD */ FROM stdin", "SELECT 5"},
       "1@1 42P01 relation \"nowhere\" does not exist\n"
       "1@1 - lines 2\u20133 were skipped as the refused COPY's data\n"},
      {"only the end-of-data line",
       "COPY nowhere FROM stdin;\n\\.\nSELECT 4;\n",
       {"COPY nowhere FROM stdin", "SELECT 4"},
       "1@1 42P01 relation \"nowhere\" does not exist\n"
       "1@1 - lines 2\u20132 were skipped as the refused COPY's data\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [sent, summary] = our_statements(write_script(c.file));
    std::vector<std::string> ours;
    for (const auto& s : sent) ours.push_back(normalized(s));
    EXPECT_EQ(joined(ours), joined(c.sent));
    EXPECT_EQ(errors_text(summary), c.errors);
    EXPECT_EQ(summary.error_count, 2u);
    EXPECT_EQ(summary.statements, c.sent.size());
    EXPECT_FALSE(summary.stopped);
  }
}

// The setting changed at the start of a file holds for the whole file, across the reads of 128 KiB.
TEST_F(ScriptParity, TheStringSettingHoldsAcrossReads) {
  std::string text = "SET standard_conforming_strings = off;\n";
  const std::string filler(300, 'x');
  for (int i = 0; i < 900; ++i) text += fmt::format("SELECT 'it\\'s; {}{}';\n", i, filler);
  ASSERT_GT(text.size(), 2u * 131072u);
  const auto s = run_ok(text);
  EXPECT_EQ(s.statements, 901u);
  EXPECT_EQ(s.error_count, 0u) << errors_text(s);
}

// What psql cannot show for comparison: \watch runs its query again and again; here it runs once.
TEST_F(ScriptParity, WatchRunsTheQueryOnce) {
  const auto [sent, summary] = our_statements(write_script("SELECT 1 \\watch 5\nSELECT 2;\n"));
  std::vector<std::string> ours;
  for (const auto& s : sent) ours.push_back(normalized(s));
  EXPECT_EQ(joined(ours), "SELECT 1\nSELECT 2\n");
  EXPECT_EQ(summary.statements, 2u);
  EXPECT_EQ(warnings_text(summary), "1: Skipped the psql command \\watch: only SQL runs here.\n");
}

}  // namespace
}  // namespace pelmora
