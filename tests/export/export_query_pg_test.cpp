// Query exports against PostgreSQL 15: the bytes written, progress, refusals, and that a failed or
// cancelled export leaves an earlier file at the destination byte for byte.
#include <gtest/gtest.h>

#include <atomic>

#include "commands/transfer_commands.hpp"
#include "csv_import/csv_fixture.hpp"

namespace pelmora {
namespace {

using testing::run_sync;

class ExportQuery : public testing::DataDb {
 protected:
  // The execution id has a default; a test that cancels passes its own, as cancel_running is given
  // the same id to find the export.
  ExportQueryArgs args(std::string sql, ExportFormat format, const std::filesystem::path& dest,
                       std::string eid = "exp-1") {
    return ExportQueryArgs{session_id, db, std::move(sql), format, dest.string(), std::move(eid)};
  }
  Result<ExportResult> run(ExportQueryArgs a, std::function<void(const ExportProgress&)> also = nullptr) {
    return run_sync(export_query(*fx.state, std::move(a), [this, also](const ExportProgress& p) {
      {
        // The lock ends with this block, so the extra callback below runs without holding it.
        std::lock_guard l(progress_mutex);
        progress.push_back(p.rows_written);
      }
      if (also) also(p);
    }));
  }
  // Entries are counted to notice a temporary file left beside the destination.
  std::size_t files_in(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
  }
  std::mutex progress_mutex;
  std::vector<std::uint64_t> progress;
};

// The rows hold what the two formats write differently: nulls, NaN, a line break with quotes and a
// comma, and JSON values, along with letters outside ASCII.
constexpr const char* kSample =
    "SELECT * FROM (VALUES (1, 'plain'::text, true, 1.50::numeric, '{\"k\": [1, 2]}'::jsonb, "
    "'2024-01-02 03:04:05'::timestamp, 1e20::float8), "
    "(2, NULL, false, 'NaN', NULL, NULL, NULL), "
    "(3, E'a,b \"q\"\\r\\nx', NULL, -0.001, '\"s\"', NULL, 2.5), "
    "(4, 'żółw', true, 0, '[]', NULL, NULL)) v(id, note, ok, amount, doc, at, f) ORDER BY id";

TEST_F(ExportQuery, WritesQueryRowsInBothFormats) {
  const auto csv = files.path() / "out.csv";
  auto r = run(args(kSample, ExportFormat::Csv, csv));
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->rows_written, 4u);
  EXPECT_EQ(r->columns, (std::vector<std::string>{"id", "note", "ok", "amount", "doc", "at", "f"}));
  // CSV takes the server's text: t and f for booleans, 1.50 with its zero. A null is an empty
  // field, and a field holding a comma, quote or line break is quoted with its quotes doubled, so
  // the JSON string "s" becomes """s""".
  EXPECT_EQ(testing::read_file_text(csv),
            "id,note,ok,amount,doc,at,f\n"
            "1,plain,t,1.50,\"{\"\"k\"\": [1, 2]}\",2024-01-02 03:04:05,1e+20\n"
            "2,,f,NaN,,,\n"
            "3,\"a,b \"\"q\"\"\r\nx\",,-0.001,\"\"\"s\"\"\",,2.5\n"
            "4,żółw,t,0,[],,\n");
  const auto json = files.path() / "out.json";
  // In JSON, numbers keep the server's digits, but NaN has no JSON form and is written as a
  // string. A jsonb value is put in as JSON, so "s" is not quoted a second time, and the timestamp
  // is a string.
  r = run(args(kSample, ExportFormat::Json, json));
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(
      testing::read_file_text(json),
      "[\n"
      "  {\"id\": 1, \"note\": \"plain\", \"ok\": true, \"amount\": 1.50, \"doc\": {\"k\": [1, 2]}, "
      "\"at\": \"2024-01-02 03:04:05\", \"f\": 1e+20},\n"
      "  {\"id\": 2, \"note\": null, \"ok\": false, \"amount\": \"NaN\", \"doc\": null, \"at\": null, \"f\": null},\n"
      "  {\"id\": 3, \"note\": \"a,b \\\"q\\\"\\r\\nx\", \"ok\": null, \"amount\": -0.001, \"doc\": \"s\", "
      "\"at\": null, \"f\": 2.5},\n"
      "  {\"id\": 4, \"note\": \"żółw\", \"ok\": true, \"amount\": 0, \"doc\": [], \"at\": null, \"f\": null}\n"
      "]\n");
  EXPECT_EQ(files_in(files.path()), 2u);
}

TEST_F(ExportQuery, ProgressEveryFiveHundredRowsAndAtTheEnd) {
  const auto path = files.path() / "p.csv";
  ASSERT_TRUE(run(args("SELECT g FROM generate_series(1, 1000) g", ExportFormat::Csv, path)).ok());
  // Reports come at rows 500 and 1000, and the closing report repeats 1000.
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{500, 1000, 1000}));
  progress.clear();
  auto none = run(args("SELECT 1 AS a, 'x' AS b WHERE false", ExportFormat::Json, path));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(testing::read_file_text(path), "[]\n");
  // With no rows there is just the closing report.
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{0}));
}

TEST_F(ExportQuery, RefusesWhatIsNotOneRowReturningQuery) {
  // The grant rules out missing rights as the reason for the refused INSERT.
  ASSERT_EQ(q(fmt::format("CREATE TABLE t (id int); GRANT ALL ON t TO {};", testing::must_env("PELMORA_TEST_PG_USER"))),
            "");
  const auto path = files.path() / "x.csv";
  struct Case {
    const char* sql;
    const char* error;
  };
  // The first three are refused with the export's own text; the last passes on the server's
  // message.
  const std::vector<Case> cases = {
      {"SELECT 1; SELECT 2", "invalid input: Export takes exactly one query."},
      {"  -- nothing\n", "invalid input: Export takes exactly one query."},
      {"INSERT INTO t VALUES (1)", "invalid input: That statement returns no rows to export."},
      {"SELECT nope", "column \"nope\" does not exist"},
  };
  for (const auto& c : cases) {
    auto r = run(args(c.sql, ExportFormat::Csv, path));
    ASSERT_FALSE(r.ok()) << c.sql;
    EXPECT_EQ(r.error().display(), c.error);
  }
  // A refused export creates nothing at the destination, not even an empty file.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(q("SELECT count(*) FROM t"), "0");
  EXPECT_EQ(fx.state->running_operations.size(), 0u);
  // The export does not create the destination's folder.
  auto nowhere = run(args("SELECT 1", ExportFormat::Csv, files.path() / "missing" / "x.csv"));
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().display(), "io error: No such file or directory (os error 2)");
}

TEST_F(ExportQuery, AFailedOrCancelledExportKeepsTheEarlierFile) {
  const auto path = files.path() / "keep.json";
  const std::string earlier = "[\n  {\"earlier\": true}\n]\n";
  testing::write_file_text(path, earlier);
  // The division fails at g = 20000, after 19999 rows, which allow at most 39 reports of 500 rows
  // each. The 30 asked for below stand for 15000 rows.
  auto failed = run(args("SELECT g, 1 / (20000 - g) AS r FROM generate_series(1, 30000) g", ExportFormat::Json, path));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "division by zero");
  ASSERT_GE(progress.size(), 30u) << "rows were written before the failure";
  EXPECT_EQ(testing::read_file_text(path), earlier);

  std::atomic<bool> asked{false};
  auto cancelled =
      run(args("SELECT g, md5(g::text) FROM generate_series(1, 20000000) g", ExportFormat::Csv, path, "exp-cancel"),
          [&](const ExportProgress&) {
            // exchange returns the old value, so just the first report starts a cancel. It is
            // detached, so the callback can return and the export goes on until the cancel reaches
            // it.
            if (!asked.exchange(true)) spawn_detached(cancel_running(fx.state->running_operations, "exp-cancel"));
          });
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().display(), "cancelled");
  EXPECT_EQ(testing::read_file_text(path), earlier);
  EXPECT_EQ(files_in(files.path()), 1u) << "a temporary file stayed";
  EXPECT_EQ(fx.state->running_operations.size(), 0u);
}

TEST_F(ExportQuery, AReadOnlyProfileBehindThePoolerCannotWrite) {
  // The grant includes DELETE, so the refusal comes from the read-only transaction and not from
  // missing rights.
  ASSERT_EQ(q(fmt::format("CREATE TABLE t (id int); INSERT INTO t VALUES (1), (2); GRANT ALL ON t TO {};",
                          testing::must_env("PELMORA_TEST_PG_USER"))),
            "");
  // args reads session_id, so the exports from here on go through the pooler.
  session_id = connect_pooler(true);
  if (session_id.empty()) GTEST_SKIP() << "pgbouncer not configured";
  const auto path = files.path() / "d.json";
  auto r = run(args("DELETE FROM t RETURNING id", ExportFormat::Json, path));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "cannot execute DELETE in a read-only transaction");
  EXPECT_EQ(q("SELECT count(*) FROM t"), "2");
  // Behind the pooler nothing is described first: every value is written as a string.
  auto read = run(args("SELECT id, id > 1 AS big FROM t ORDER BY id", ExportFormat::Json, path));
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_EQ(testing::read_file_text(path),
            "[\n  {\"id\": \"1\", \"big\": \"f\"},\n  {\"id\": \"2\", \"big\": \"t\"}\n]\n");
}

}  // namespace
}  // namespace pelmora
