// Export files written from rows held in memory: the exact bytes of both formats, the JSON value
// kinds, and that a failed export never touches the destination.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "export/export_writer.hpp"
#include "export/rows.hpp"
#include "test_support.hpp"

namespace pelmora {
namespace {

ResultColumn col(std::string name, std::uint32_t oid = 25) { return ResultColumn{std::move(name), "", oid}; }

struct FileCase {
  const char* name;
  std::vector<ResultColumn> columns;
  std::vector<Row> rows;
  std::string csv;
  std::string json;
};

TEST(ExportFile, WritesTheExactBytesOfBothFormats) {
  const std::vector<FileCase> cases = {
      {"quoting, NULL and non-ASCII text",
       {col("id", 23), col("note"), col("ok", 16)},
       {{"1", "plain", "t"}, {"2", std::nullopt, "f"}, {"3", "a,b \"q\"\r\nx", std::nullopt}, {"4", "żółw ✓", "t"}},
       "id,note,ok\n1,plain,t\n2,,f\n3,\"a,b \"\"q\"\"\r\nx\",\n4,żółw ✓,t\n",
       "[\n  {\"id\": 1, \"note\": \"plain\", \"ok\": true},\n  {\"id\": 2, \"note\": null, \"ok\": false},\n"
       "  {\"id\": 3, \"note\": \"a,b \\\"q\\\"\\r\\nx\", \"ok\": null},\n  {\"id\": 4, \"note\": \"żółw ✓\", \"ok\": "
       "true}\n]\n"},
      {"no rows", {col("a"), col("b")}, {}, "a,b\n", "[]\n"},
      {"no columns", {}, {}, "\"\"\n", "[]\n"},
      {"one empty or NULL cell",
       {col("v")},
       {{""}, {std::nullopt}},
       "v\n\"\"\n\"\"\n",
       "[\n  {\"v\": \"\"},\n  {\"v\": null}\n]\n"},
      {"an empty column name", {col(""), col("x")}, {{"1", "2"}}, ",x\n1,2\n", "[\n  {\"\": \"1\", \"x\": \"2\"}\n]\n"},
      {"the same name twice",
       {col("a", 23), col("a", 23)},
       {{"1", "2"}},
       "a,a\n1,2\n",
       "[\n  {\"a\": 1, \"a\": 2}\n]\n"},
      {"control characters",
       {col("t")},
       {{std::string("\x01\t\b\f\\/", 6)}},
       std::string("t\n\x01\t\b\f\\/\n", 9),
       "[\n  {\"t\": \"\\u0001\\t\\b\\f\\\\/\"}\n]\n"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    for (const auto format : {ExportFormat::Csv, ExportFormat::Json}) {
      const auto path = dir / "out";
      auto r = write_export_file(c.columns, c.rows, format, path);
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().display();
      EXPECT_EQ(r->rows_written, c.rows.size());
      EXPECT_EQ(testing::read_file_text(path), format == ExportFormat::Csv ? c.csv : c.json) << c.name;
    }
  }
}

TEST(ExportFile, JsonRowsLongerOrShorterThanTheColumns) {
  testing::TempDir dir;
  const auto path = dir / "out.json";
  ASSERT_TRUE(write_export_file({col("a", 23)}, {{"1", "x", std::nullopt}, {}}, ExportFormat::Json, path).ok());
  EXPECT_EQ(testing::read_file_text(path), "[\n  {\"a\": 1, \"column1\": \"x\", \"column2\": null},\n  {}\n]\n");
}

// A database in SQL_ASCII hands over its bytes unchecked: the JSON file stays UTF-8, each invalid
// sequence one U+FFFD, in column names and text values alike.
TEST(ExportFile, JsonReplacesBytesThatAreNotUtf8) {
  testing::TempDir dir;
  const auto path = dir / "out.json";
  ASSERT_TRUE(
      write_export_file({col("n\xff"), col("j", 3802)}, {{"a\xc3(\xe2\x82z ✓", "\"\xff\""}}, ExportFormat::Json, path)
          .ok());
  EXPECT_EQ(testing::read_file_text(path),
            "[\n  {\"n\xEF\xBF\xBD\": \"a\xEF\xBF\xBD(\xEF\xBF\xBDz ✓\", \"j\": \"\\\"\xEF\xBF\xBD\\\"\"}\n]\n");
}

TEST(ExportFile, JsonValueKindsFollowTheColumnType) {
  struct Case {
    std::uint32_t oid;
    Cell cell;
    std::string json;
  };
  const std::vector<Case> cases = {
      {23, "42", "42"},
      {20, "-9007199254740993", "-9007199254740993"},
      {1700, "NaN", "\"NaN\""},
      {701, "Infinity", "\"Infinity\""},
      {701, "-Infinity", "\"-Infinity\""},
      {701, "1e+20", "1e+20"},
      {1700, "1e400", "\"1e400\""},
      {1700, "0.5", "0.5"},
      {1700, "007", "\"007\""},
      {1700, ".5", "\".5\""},
      {21, "", "\"\""},
      {16, "t", "true"},
      {16, "f", "false"},
      {16, "true", "false"},
      {3802, "{\"a\": [1, 2]}", "{\"a\": [1, 2]}"},
      {114, "{\"a\":\n 1}", "{\"a\":\n 1}"},
      {114, "{bad", "\"{bad\""},
      {1114, "2024-01-02 03:04:05", "\"2024-01-02 03:04:05\""},
      {0, "12", "\"12\""},
      {23, std::nullopt, "null"},
  };
  for (const auto& c : cases) {
    const CellView view = c.cell ? CellView(*c.cell) : std::nullopt;
    EXPECT_EQ(render_json_cell(json_value_kind(c.oid), view), c.json) << c.oid << " " << c.cell.value_or("NULL");
  }
}

TEST(ExportFile, AFailedExportLeavesTheDestinationAsItWas) {
  testing::TempDir dir;
  const auto path = dir / "keep.csv";
  testing::write_file_text(path, "earlier export\n");
  auto r = write_export_file({col("a"), col("b")}, {{"1", "2"}, {"3"}}, ExportFormat::Csv, path);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(),
            "io error: CSV error: found record with 1 fields, but the previous record has 2 fields");
  EXPECT_EQ(testing::read_file_text(path), "earlier export\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary file stayed";

  auto missing = write_export_file({col("a")}, {}, ExportFormat::Json, dir / "no-such-folder" / "x.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "io error: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}

TEST(ExportFile, ReplacesAnEarlierFileWithTheUsualPermissions) {
  testing::TempDir dir;
  const auto path = dir / "out.csv";
  testing::write_file_text(path, "a much longer earlier file that must not leave a tail behind\n");
  const auto old_mask = ::umask(022);
  auto r = write_export_file({col("a")}, {{"1"}}, ExportFormat::Csv, path);
  ::umask(old_mask);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(testing::read_file_text(path), "a\n1\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(ExportFile, RowsMemberAndRowsArgument) {
  const std::vector<Row> rows = {{"a", std::nullopt}, {}, {"\"q\""}};
  json::Json j = json::Json::object();
  j["first"] = 1;
  serialize_rows_field(j, rows);
  EXPECT_EQ(j.dump(), R"({"first":1,"rows":[["a",null],[],["\"q\""]]})");
  EXPECT_EQ(read_json(j["rows"], Tag<std::vector<Row>>{}), rows);
  EXPECT_THROW(read_json(json::Json::parse(R"([[1]])"), Tag<std::vector<Row>>{}), json::ReadError);
  EXPECT_THROW(read_json(json::Json::parse(R"(["a"])"), Tag<std::vector<Row>>{}), json::ReadError);
  EXPECT_EQ(read_json(json::Json("json"), Tag<ExportFormat>{}), ExportFormat::Json);
  try {
    read_json(json::Json("xml"), Tag<ExportFormat>{});
    ADD_FAILURE() << "xml was accepted";
  } catch (const json::ReadError& e) {
    EXPECT_EQ(std::string(e.what()), "unknown variant `xml`, expected one of `csv` or `json`");
  }
}

}  // namespace
}  // namespace pelmora
