/*
 * Checks the parts of running script files that need no database: the short preview of a
 * statement, the reading of run options from JSON, the search for psql backslash commands in SQL
 * text, and the name and size of a file. Each test goes through a table of inputs and expected
 * results and prints the input with a failure, so a new case is usually one more row.
 */
#include <gtest/gtest.h>

#include "commands/script_file_commands.hpp"
#include "json/read.hpp"
#include "script_file/psql_text.hpp"
#include "script_file/script_types.hpp"
#include "script_file/statement_preview.hpp"
#include "test_support.hpp"

namespace pelmora {
namespace {
using Json = json::Json;

TEST(StatementPreview, CommentsSpacesAndLength) {
  const std::string eighty(80, 'a');
  const std::string words = std::string(76, 'b') + " cde fgh";  // the 80th character ends a word
  // The limit is 80 characters, not bytes, and the ellipsis comes on top. "SELECT 'é" is 9
  // characters, so 71 of the e's fit. With 79 a's the space is the 80th character and the b is
  // cut; with 78 the b still fits. Comments before the first word are dropped, later ones stay.
  struct Case {
    std::string text;
    std::string preview;
  } cases[] = {
      {"-- line\n/* block */ \n SELECT 1", "SELECT 1"},
      {"/* unclosed SELECT 1", ""},
      {"-- only a comment", ""},
      {"SELECT\t1,\n\n  2\r\n", "SELECT 1, 2"},
      {"  \u3000SELECT\u00A0x", "SELECT x"},
      {std::string(200, 'x'), std::string(80, 'x') + "\u2026"},
      {eighty, eighty},
      {eighty + " more", eighty + "\u2026"},
      {words, std::string(76, 'b') + " cde\u2026"},
      {std::string(79, 'a') + " b", std::string(79, 'a') + " \u2026"},
      {std::string(78, 'a') + " b", std::string(78, 'a') + " b"},
      {"SELECT 'é" + std::string(80, 'e') + "'", "SELECT 'é" + std::string(71, 'e') + "\u2026"},
      {"/* a */ -- b\nx /* kept */", "x /* kept */"},
      {"-- ended by CR\rDELETE FROM t", "DELETE FROM t"},
      {"-", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(statement_preview(c.text), c.preview) << c.text;
}

TEST(ScriptOptionsReading, ObjectArrayAndFaults) {
  // An object may hold unknown keys; an array fills the options by position. What is absent keeps
  // its default, true for stop_on_error and false for single_transaction. In rows with an error
  // the two flags are not compared.
  struct Case {
    Json value;
    bool stop_on_error;
    bool single_transaction;
    std::string error;
  } cases[] = {
      {Json::object(), true, false, ""},
      {{{"stopOnError", false}, {"other", 1}}, false, false, ""},
      {{{"singleTransaction", true}}, true, true, ""},
      {Json::array(), true, false, ""},
      {{false}, false, false, ""},
      {{false, true}, false, true, ""},
      {{true, true, true}, true, false, "invalid length 3, expected struct ScriptOptions with 2 elements"},
      {{{"stopOnError", "yes"}}, true, false, "invalid type: string \"yes\", expected a boolean"},
      {{{"stopOnError", nullptr}}, true, false, "invalid type: null, expected a boolean"},
      {5, true, false, "invalid type: integer `5`, expected struct ScriptOptions"},
  };
  for (const auto& c : cases) {
    try {
      const auto o = read_json(c.value, Tag<ScriptOptions>{});
      // Reached only if reading did not throw, so a row that expects an error fails here.
      EXPECT_EQ(c.error, "") << c.value;
      EXPECT_EQ(o.stop_on_error, c.stop_on_error) << c.value;
      EXPECT_EQ(o.single_transaction, c.single_transaction) << c.value;
    } catch (const json::ReadError& e) {
      EXPECT_EQ(e.what(), c.error) << c.value;
    }
  }
}

// Where the interactive terminal sees a meta-command inside a statement: only outside literals, quoted
// names, dollar quotes and comments, with literals read as the server's standard_conforming_strings says.
TEST(PsqlBackslash, FoundOutsideQuotesAndComments) {
  constexpr auto none = std::string_view::npos;
  // The position counts from 0: in SELECT 1 \g the backslash is at 9. With standard strings 'a\'
  // ends at its second quote, and the \g after it is found at 12. Otherwise \' is an escaped quote
  // and the literal stays open. Inside $t$ a $$ is plain text, and block comments nest.
  struct Case {
    std::string text;
    bool standard_strings;
    std::size_t at;
  } cases[] = {
      {"SELECT 1 \\g", true, 9},
      {"SELECT 'a\\' \\g", true, 12},
      {"SELECT 'a\\' \\g", false, none},  // the literal is still open: 'a\' \g
      {"SELECT E'a\\'' \\g", true, 14},
      {"SELECTE'a\\' x \\g", true, 14},  // SELECTE is a name: no escape string
      {"SELECT B'1\\' \\g", false, 13},  // bit strings read no escapes
      {"SELECT x'1\\' \\g", false, 13},
      {"SELECT U&'1\\' \\g", false, 14},
      {"SELECT ab'1\\' \\g", false, none},  // a name ending in b before a literal is no prefix
      {"SELECT \"a\\\" \\g", true, 12},
      {"SELECT $$\\g$$, $t$ $$ \\g $t$ \\g", true, 29},
      {"SELECT 1$$\\g", true, 10},  // after a digit a dollar sign is no quote
      {"SELECT /* /* \\g */ \\g */ 1 \\g", true, 27},
      {"SELECT -- \\g\r\\g", true, 13},  // a carriage return ends a line comment, as on the server
      {"SELECT -- \\g", true, none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_psql_backslash(c.text, 0, c.standard_strings), c.at) << c.text << " " << c.standard_strings;
  // A command is judged by its whole name: \gsetx is not taken for \gset. RunSkipped means that
  // the statement runs once while the command itself is reported as skipped; with Describe the
  // statement is not run.
  EXPECT_EQ(psql_command_effect("\\gx"), PsqlCommandEffect::Run);
  EXPECT_EQ(psql_command_effect("\\watch"), PsqlCommandEffect::RunSkipped);
  EXPECT_EQ(psql_command_effect("\\gdesc"), PsqlCommandEffect::Describe);
  EXPECT_EQ(psql_command_effect("\\gsetx"), PsqlCommandEffect::None);
}

TEST(SqlFileInfo, NamesSizesAndFailures) {
  testing::TempDir dir;
  testing::write_file_text(dir / "empty.sql", "");
  testing::write_file_text(dir / "data.sql", "SELECT 1;");
  std::filesystem::create_symlink(dir / "data.sql", dir / "link.sql");
  // For rows with an empty json the call is made, but its result is not compared in the loop.
  struct Case {
    std::string path;
    std::string json;
  } cases[] = {
      {(dir / "empty.sql").string(), R"({"name":"empty.sql","sizeBytes":0})"},
      {(dir / "link.sql").string(), R"({"name":"link.sql","sizeBytes":9})"},
      {(dir / "link.sql").string() + "/..", ""},  // not a folder: the system refuses it
      {dir.path().string() + "/.", ""},
      {"/", R"({"name":"","sizeBytes":)"},
  };
  for (const auto& c : cases) {
    auto r = sql_file_info({c.path});
    if (c.json.empty()) continue;
    ASSERT_TRUE(r.ok()) << c.path;
    // Compares only the expected beginning, because the size of the root folder differs between
    // systems.
    EXPECT_EQ(Json(r.value()).dump().substr(0, c.json.size()), c.json) << c.path;
  }
  // A final "/." is passed over and the folder's own name stands; a final "/.." leaves no name.
  EXPECT_EQ(sql_file_info({dir.path().string() + "/."}).value().name, dir.path().filename().string());
  EXPECT_EQ(sql_file_info({dir.path().string() + "/.."}).value().name, "");
  auto missing = sql_file_info({(dir / "absent.sql").string()});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "io error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pelmora
