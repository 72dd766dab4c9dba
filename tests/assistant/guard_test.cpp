// The read-only guard of the Assistant's free SQL, as a table.
#include <gtest/gtest.h>

#include "assistant/tools/guard.hpp"
#include "assistant/tools/text.hpp"

namespace pelmora::testing {
namespace {

struct GuardCase {
  std::string sql;
  std::string refusal;  // empty: passes
};

TEST(AssistantGuard, LetsOnlySingleReadStatementsThrough) {
  const std::vector<GuardCase> cases = {
      {"select 1", ""},
      {"  WITH x AS (SELECT 1) SELECT * FROM x;  ", ""},
      {"VALUES (1), (2)", ""},
      {"TABLE orders", ""},
      {"SHOW work_mem", ""},
      {"/* lead */ select 1 -- trail", ""},
      {"select 1; select 2", "Send exactly one statement."},
      // The server ends a line comment at CR too, and continues an escape string after a line break.
      {"SELECT 1 --x\r; COMMIT; DELETE FROM t", "Send exactly one statement."},
      {"SELECT 1 --x\r\n; COMMIT; DELETE FROM t", "Send exactly one statement."},
      {"SELECT E'a'\n'\\' '; COMMIT; DELETE FROM t; SELECT 1 --'", "Send exactly one statement."},
      {"select 1 -- c\rfrom t", ""},
      {"", "Send exactly one statement."},
      {"  ;  ", "Send exactly one statement."},
      {"insert into t values (1)", "Only read statements run here, not INSERT."},
      {"create table t (a int)", "Only read statements run here, not CREATE TABLE."},
      {"begin", "Only read statements run here, not BEGIN."},
      {"SELECT PG_READ_FILE('x')", "pg_read_file acts on the server and isn't available to the Assistant."},
      {"select my_pg_read_file()", ""},
      {"select dblink_exec('')", "dblink acts on the server and isn't available to the Assistant."},
      {"select pg_catalog.set_config('a', 'b', true)",
       "set_config acts on the server and isn't available to the Assistant."},
      {"select * from dblink_log", "dblink acts on the server and isn't available to the Assistant."},
      {"select * from \"dblink_log\"", "dblink acts on the server and isn't available to the Assistant."},
      {"select * from my_dblink", ""},
      {"explain select 1", "Only read statements run here, not EXPLAIN."},
      {"select 1 from t where lo_get(1) is null", "lo_get acts on the server and isn't available to the Assistant."},
      {"select 'pg_ls_dir'", "pg_ls_dir acts on the server and isn't available to the Assistant."},
      // Names spelled with escapes, and query text run by a function, would slip past the name search.
      {R"(select U&"pg\005fread_file"('x'))", "Unicode escapes (U&) hide names and aren't available to the Assistant."},
      {R"(select u&'\0070g_read_file')", "Unicode escapes (U&) hide names and aren't available to the Assistant."},
      {"select 'menu&' || 'x'", ""},
      {"select query_to_xml('select 1', true, true, '')",
       "query_to_xml runs query text and isn't available to the Assistant."},
      {"select * from ts_stat('select 1')", "ts_stat runs query text and isn't available to the Assistant."},
      {"select query_to_xml_and_xmlschema('x', true, true, '')",
       "query_to_xml runs query text and isn't available to the Assistant."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto r = check_read_only_statement(c.sql);
    EXPECT_EQ(r.ok, c.refusal.empty());
    if (!c.refusal.empty()) EXPECT_EQ(r.text, c.refusal);
  }
  EXPECT_EQ(check_read_only_statement("  select 1 ;").text, "select 1");
}

TEST(AssistantText, GroupsAndCutsAtCharacterBoundaries) {
  const std::vector<std::pair<std::uint64_t, std::string>> groups = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {1234567, "1,234,567"},
      {18446744073709551615ull, "18,446,744,073,709,551,615"}};
  for (const auto& [n, text] : groups) EXPECT_EQ(group_thousands(n), text);
  EXPECT_EQ(rows_phrase(1), "1 row");
  EXPECT_EQ(rows_phrase(0), "0 rows");
  EXPECT_EQ(rows_phrase(1000), "1,000 rows");

  const std::string mark = "\xE2\x80\xA6 (truncated)";
  EXPECT_EQ(cut_text(std::string(120, 'a'), 120), std::string(120, 'a'));
  EXPECT_EQ(cut_text(std::string(121, 'a'), 120), std::string(105, 'a') + mark);
  // A two-byte character across byte 105 is left out whole.
  const std::string straddling = std::string(104, 'a') + "\xC3\xA9" + std::string(20, 'b');
  EXPECT_EQ(cut_text(straddling, 120), std::string(104, 'a') + mark);
}

}  // namespace
}  // namespace pelmora::testing
