/*
 * Checks the path from a catalog query's text answer to a typed value, with a live server for the
 * query part, and then the saving of SVG files. A query answer has three outcomes that must stay
 * apart: absent, decoded, or an error, which is either the server's own or a decoding error with a
 * fixed prefix. The parser test needs no server and holds the fast parser against the checked one,
 * text by text. The SVG test works in a temporary directory and looks at both the returned error
 * and what is on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/save_svg.hpp"
#include "json/strict_parse.hpp"
#include "pg/catalog/catalog_fixture.hpp"
#include "pg/catalog/catalog_json.hpp"
#include "pg/catalog/relation_columns.hpp"

namespace pelmora {
namespace {

using testing::run_sync;

using CatalogJson = testing::PgPeer;

// Both helpers that read the catalog run on one client here, because the temporary table made
// further down is visible just to the connection that created it.
TEST_F(CatalogJson, AnswersAbsentDecodedOrRefused) {
  auto s = open_ok(testing::pg_profile());
  ASSERT_TRUE(s);
  auto& client = first_client(*s);
  // Folds the three outcomes into one string: the error's text, "absent" when the result holds no
  // value, or the decoded list written back as JSON.
  auto texts = [&](std::string sql) -> std::string {
    auto r = run_sync(query_catalog_json<std::vector<std::string>>(client, std::move(sql), &catalog_read::read_texts));
    if (!r.ok()) return r.error().display();
    if (!r.value()) return "absent";
    return json::Json(*r.value()).dump();
  };
  // No row and an SQL NULL both count as absent. The JSON text 'null' tested below is different:
  // it is an answer, and it is refused because a list was expected.
  EXPECT_EQ(texts("SELECT 1 WHERE false"), "absent");
  EXPECT_EQ(texts("SELECT NULL::json"), "absent");
  // White space after the JSON value is accepted, while other trailing text, as in the next case,
  // is an error.
  EXPECT_EQ(texts("SELECT '[\"a\"]  \n\t'"), R"(["a"])");
  EXPECT_EQ(texts("SELECT '[\"a\"], 2', 'ignored' UNION ALL SELECT 'x', 'y'")
                .rfind("invalid input: unexpected catalog answer: ", 0),
            0u);
  EXPECT_EQ(texts("SELECT 'null'"),
            "invalid input: unexpected catalog answer: invalid type: null, expected a sequence");
  EXPECT_EQ(texts("SELECT '[1]'"),
            "invalid input: unexpected catalog answer: invalid type: integer `1`, expected a string");
  // A failure of the statement itself keeps the server's message, without the prefix that marks a
  // decoding error.
  EXPECT_EQ(texts("SELECT nope"), "column \"nope\" does not exist");
  // The object has "name" twice. It must be refused, not settled by letting "b" win over "a". The
  // unary plus turns the lambda into a plain function pointer.
  auto columns = run_sync(query_catalog_json<std::vector<ResultColumn>>(
      client, "SELECT '[{\"name\":\"a\",\"typeName\":\"t\",\"typeOid\":1,\"name\":\"b\"}]'", +[](const json::Json& v) {
        std::vector<ResultColumn> out;
        for (const auto& e : v) out.push_back(read_result_column(e));
        return out;
      }));
  ASSERT_FALSE(columns.ok());
  EXPECT_EQ(columns.error().display().rfind("invalid input: unexpected catalog answer: duplicate field `name`", 0), 0u)
      << columns.error().display();

  // Relation columns: names compared exactly, dropped columns left out, lengths kept in the type name.
  ASSERT_EQ(value(client,
                  "CREATE TEMP TABLE \"Cols$q$\" (a integer, gone text, b character varying(20)); "
                  "ALTER TABLE \"Cols$q$\" DROP COLUMN gone; SELECT 1"),
            "1");
  // The name of the temporary schema depends on the session, so it is asked for instead of written
  // down.
  auto schema = value(client, "SELECT nspname FROM pg_namespace WHERE oid = pg_my_temp_schema()");
  auto cols = run_sync(query_table_columns(client, schema, "Cols$q$"));
  ASSERT_TRUE(cols.ok());
  EXPECT_EQ(
      json::Json(cols.value()).dump(),
      R"J([{"name":"a","typeName":"integer","typeOid":23},{"name":"b","typeName":"character varying(20)","typeOid":1043}])J");
  // Another letter case or an unknown schema gives an empty list, not an error.
  EXPECT_TRUE(run_sync(query_table_columns(client, schema, "cols$q$")).value().empty());
  EXPECT_TRUE(run_sync(query_table_columns(client, "nope", "Cols$q$")).value().empty());
  run_sync(close_session(*s));
}

// The one-pass parse of catalog answers gives the same value, or fails with the same message, as the
// checked parse of the json module.
TEST(CatalogJsonText, ParsesAsTheCheckedParser) {
  // The texts mix valid and broken input: repeated keys at the top, inside an array and around a
  // nested object, a wrong bracket, trailing text, an empty text and a cut-off word. The first one
  // reuses "a" at different depths, which is no repeat. 18446744073709551615 is the largest
  // unsigned 64-bit integer.
  const char* texts[] = {
      R"({"a": 1, "b": [true, null, 2.5, "x\"y"], "c": {"a": {"a": -3}}} )",
      R"([{"a": 1}, {"a": 2}, [], {}, 18446744073709551615])",
      " \t\n\"only\" \r\n",
      R"({"a": 1, "b": 2, "a": 3})",
      R"([{"x": {"k": 1, "k": 2}}])",
      R"({"a": {"b": 1}, "a": 2})",
      R"({"a": [1, 2})",
      R"([1, 2] x)",
      "",
      "nul",
  };
  for (const char* text : texts) {
    std::string expected, actual;
    try {
      expected = json::parse_text_checked(text).value.dump();
    } catch (const json::ReadError& e) {
      // The error text takes the value's place, so one comparison covers both outcomes and also
      // catches one parser failing where the other succeeds.
      expected = std::string("error: ") + e.what();
    }
    try {
      actual = json::parse_text_strict(text).dump();
    } catch (const json::ReadError& e) {
      actual = std::string("error: ") + e.what();
    }
    EXPECT_EQ(actual, expected) << text;
  }
}

TEST(SaveSvg, ChecksNameAndDocumentThenWrites) {
  testing::TempDir dir;
  const auto path = [&](const char* name) { return (dir.path() / name).string(); };
  // The extension may be in any mix of cases, but a name that is nothing more than ".svg" is
  // refused. The document check does tell cases apart, so "<SVG/>" fails, and it allows white
  // space before the root element but no XML declaration.
  struct Case {
    std::string path;
    std::string contents;
    std::string expected;
  } cases[] = {
      {path("out.SVG"), "\n  <svg/>", "ok"},
      {path("a.b.Svg"), "<svg></svg>", "ok"},
      {path("diagram.svgz"), "<svg/>", "invalid input: the file must end in .svg"},
      {path(".svg"), "<svg/>", "invalid input: the file must end in .svg"},
      {path("svg"), "<svg/>", "invalid input: the file must end in .svg"},
      {dir.path().string() + "/x/..", "<svg/>", "invalid input: the file must end in .svg"},
      {path("d.svg"), "<?xml version=\"1.0\"?><svg/>", "invalid input: not an SVG document"},
      {path("d.svg"), "<SVG/>", "invalid input: not an SVG document"},
      {path("none/d.svg"), "<svg/>", "io error: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = save_svg({c.path, c.contents});
    EXPECT_EQ(r.ok() ? "ok" : r.error().display(), c.expected) << c.path;
  }
  // The two refused documents for this name must not have left a file behind, which shows that the
  // check comes before the file is opened.
  EXPECT_FALSE(std::filesystem::exists(path("d.svg")));
  ASSERT_TRUE(save_svg({path("out.SVG"), "<svg>2</svg>"}).ok());
  EXPECT_EQ(testing::read_file(path("out.SVG")), "<svg>2</svg>");  // replaced, not appended
}

}  // namespace
}  // namespace pelmora
