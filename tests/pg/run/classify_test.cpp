/*
 * Checks the functions that judge an SQL statement by its text: its kind, whether its rows come
 * through a cursor, whether COPY involves the client, and whether it controls a transaction.
 * Leading comments must not change these answers, so comment stripping is tested first and
 * commented statements return in later tables. Transaction kinds are matched against the output of
 * the kind test, which ties those two together. No server is involved.
 */
#include "pg/run/classify.hpp"

#include <gtest/gtest.h>

#include "pg/run/split_statements.hpp"

namespace pelmora {
namespace {

TEST(StatementClassification, StripLeadingComments) {
  const struct {
    std::string text, rest;
  } cases[] = {
      {"  SELECT 1 -- tail", "SELECT 1 -- tail"},
      {"-- one\n/* two */\n\u00a0SELECT 1; SELECT 2", "SELECT 1; SELECT 2"},
      {"-- no line feed", ""},
      {"-- ended by CR\rDELETE FROM t", "DELETE FROM t"},
      {"-- CR LF\r\n-- LF\nDELETE FROM t", "DELETE FROM t"},
      {"/* never closed", ""},
      {"/* outer /* inner */ still outer */ DELETE FROM t", "DELETE FROM t"},
      {"/* /* */ SELECT */ DELETE FROM t", "DELETE FROM t"},
      {"/*/ */x", "x"},
      {"/**/x", "x"},
      {"/* a */*/x", "*/x"},
      {"-", "-"},
      {" \t\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_leading_comments(c.text), c.rest) << c.text;
}

// Kinds come out in upper case, with modifiers such as OR REPLACE, UNIQUE or TEMPORARY dropped,
// but MATERIALIZED is kept as part of the object's name. When the object word is absent the space
// after CREATE remains, so "CREATE OR" gives "CREATE " and callers comparing kinds must allow for
// it.
TEST(StatementClassification, StatementKind) {
  const struct {
    std::string text, kind;
  } cases[] = {
      {"select 1", "SELECT"},
      {"with x as (select 1) select * from x", "WITH"},
      {"-- c\n/* d */ insert into t values (1)", "INSERT"},
      {"-- select\rdelete from t", "DELETE"},
      {"(select 1)", "SELECT"},
      {"CREATE OR REPLACE FUNCTION f() ...", "CREATE FUNCTION"},
      {"CREATE UNIQUE INDEX i ON t (a)", "CREATE INDEX"},
      {"create temporary table t (a int)", "CREATE TABLE"},
      {"CREATE TABLE(a int)", "CREATE TABLE"},
      {"CREATE OR REPLACE MATERIALIZED VIEW v AS SELECT 1", "CREATE MATERIALIZED VIEW"},
      {"DROP MATERIALIZED VIEW v", "DROP MATERIALIZED VIEW"},
      {"CREATE MATERIALIZED", "CREATE MATERIALIZED "},
      {"alter table t add column b int", "ALTER TABLE"},
      {"CREATE", "CREATE "},
      {"CREATE OR", "CREATE "},
      {"CREATE UNLOGGED TABLE t ()", "CREATE TABLE"},
      {"start transaction", "START"},
      {"sélect 1", "S"},
      {"/* /* */ SELECT */ DELETE FROM t", "DELETE"},
      {"();", ""},
      {"-- only a comment", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(statement_kind(c.text), c.kind) << c.text;
}

// The match is case-sensitive, so INTO is not found by "into" and a caller has to lower the text
// first. Quoted parts are passed over, even unterminated ones, but comments are searched.
TEST(StatementClassification, HasSqlWord) {
  const struct {
    std::string text, word;
    bool found;
  } cases[] = {
      {"select 1 into t", "into", true},
      {"select 'into'", "into", false},
      {"select \"into\" from t", "into", false},
      {"select intox", "into", false},
      {"select in'x'to", "into", true},
      {"select 1 INTO t", "into", false},
      {"select 'unterminated into", "into", false},
      {"select 1 -- into", "into", true},
  };
  for (const auto& c : cases) EXPECT_EQ(has_sql_word(c.text, c.word), c.found) << c.text;
}

// A cursor in PostgreSQL can be declared for a plain query but not for one that writes. WITH
// therefore depends on the words inside it: a DELETE or MERGE rules the cursor out, while the
// literal 'insert' does not. SELECT INTO is excluded because it creates a table, and RETURNING
// does not make an INSERT eligible.
TEST(StatementClassification, FetchesWithCursor) {
  const struct {
    std::string text;
    bool cursor;
  } cases[] = {
      {"SELECT * FROM t", true},
      {"-- c\n  table t", true},
      {"values (1), (2)", true},
      {"WITH x AS (SELECT 1) SELECT * FROM x", true},
      {"select * into t from s", false},
      {"with d as (delete from t returning *) select * from d", false},
      {"WITH u AS (UPDATE t SET a = 1 RETURNING *) SELECT * FROM u", false},
      {"with m as (select 1) merge into t using m on true when matched then do nothing", false},
      {"WITH x AS (SELECT 'insert') SELECT * FROM x", true},
      {"insert into t values (1) returning *", false},
      {"show search_path", false},
      {"explain select 1", false},
      {"-- only a comment", false},
      {"(select 1)", true},
  };
  for (const auto& c : cases) EXPECT_EQ(fetches_with_cursor(c.text), c.cursor) << c.text;
}

// Both directions count here, STDIN as well as STDOUT, whereas a quoted file path is read or
// written by the server and passes.
TEST(StatementClassification, CopyToTheClient) {
  const struct {
    std::string text;
    bool refused;
  } cases[] = {
      {"COPY t FROM STDIN", true},
      {"copy t to stdout with (format csv)", true},
      {"-- c\n/* d */ COPY t FROM STDIN", true},
      {"/* /* */ */ COPY t FROM STDIN", true},
      {"/* /* */ COPY */ SELECT 'stdin'", false},
      {"COPY t FROM '/tmp/data.csv'", false},
      {"COPY t TO '/tmp/out'", false},
      {"SELECT 'copy stdin'", false},
      {"copy", false},
  };
  for (const auto& c : cases) EXPECT_EQ(copies_to_client(c.text), c.refused) << c.text;
}

// The splitter's COPY test, which decides whether data lines follow.
TEST(StatementClassification, CopyFromStdinForTheSplitter) {
  // Only FROM STDIN counts, since TO STDOUT has no data lines after it. A wrong yes would take
  // following statements for data, and a wrong no would take data for SQL. In "COPY stdin FROM
  // stdin" the first stdin follows COPY and fails, so the search must go on to the second.
  // Underscores, dollar signs and non-ASCII bytes belong to words, which rules out stdin_file and
  // COPY$.
  const struct {
    std::string text;
    bool copy;
  } cases[] = {
      {"COPY t (a, b) FROM STDIN WITH (FORMAT csv)", true},
      {"copy t from stdin", true},
      {"/* x */ -- y\n COPY t FROM\n\tSTDIN", true},
      {"/* /* */ */ COPY t FROM STDIN", true},
      {"COPY \"from\" FROM STDIN", true},
      {"COPY t TO STDOUT", false},
      {"COPY t FROM 'stdin'", false},
      {"COPY t FROM '/tmp/x' WHERE a = 'from stdin'", false},
      {"COPYt FROM STDIN", false},
      {"COPY$ FROM STDIN", false},
      {"SELECT 1 FROM stdin", false},
      {"COPY t FROM stdin_file", false},
      {"COPY t FROMé STDIN", false},
      {"COPY t FROM 'x", false},
      // without quotes: each stdin against the word before it
      {"COPY from stdin", true},
      {"COPY stdin FROM stdin", true},
      {"COPY t FROM/**/STDIN", true},
      {"COPY t FROM $$ STDIN;", true},
      {"COPY t FROM $x$ STDIN", false},
      {"COPY t xfrom STDIN", false},
      {"COPY t FROM STDINx", false},
      {"COPY t FROM\xc3\xa9STDIN", false},
      {"COPY t FROMSTDIN", false},
      {"COPY stdin TO STDOUT", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_copy_from_stdin(c.text), c.copy) << c.text;
}

// Long COPY statements, read 64 bytes at a time: words and quoted parts at every place around the
// edges of those blocks, and words longer than a block.
TEST(StatementClassification, CopyFromStdinAcrossLongTexts) {
  // Growing the filler by one byte moves the later words through more than two blocks. In the
  // first case a pad of 52 puts FROM at bytes 62 to 65, split across the first edge at 64.
  for (std::size_t pad = 0; pad < 140; ++pad) {
    const std::string filler(pad, 'a');
    const struct {
      std::string text;
      bool copy;
    } cases[] = {
        {"COPY t (" + filler + ") FROM STDIN", true},
        {"COPY " + filler + "b FROM stdin WITH (FORMAT csv)", true},
        {"COPY t (" + filler + ") FROM '/x' WHERE y = 'from stdin'", false},
        {"COPY \"" + filler + " from stdin\" TO STDOUT", false},
        {"COPY t FROM " + filler + "_stdin", false},
        {"COPY t (\"" + filler + "\") FROM\n STDIN", true},
        {"COPY t (" + filler + ") FROM 'stdin", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_copy_from_stdin(c.text), c.copy) << c.text;
  }
}

// The comparison is exact, so "begin" and "COMMIT " fail: pass the upper-case result of
// statement_kind, not raw SQL. ROLLBACK TO SAVEPOINT is covered through its first word.
TEST(StatementClassification, TransactionKinds) {
  for (const char* kind : {"BEGIN", "START", "END", "ABORT", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE", "PREPARE"})
    EXPECT_TRUE(is_transaction_kind(kind)) << kind;
  for (const char* kind : {"", "SELECT", "begin", "COMMIT ", "CREATE TABLE", "SET"})
    EXPECT_FALSE(is_transaction_kind(kind)) << kind;
  EXPECT_TRUE(is_transaction_kind(statement_kind("/* x */ rollback to savepoint s")));
}

}  // namespace
}  // namespace pelmora
