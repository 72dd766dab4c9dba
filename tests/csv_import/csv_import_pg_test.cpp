// CSV imports into PostgreSQL 15, each compared with what psql's \copy loads from the same file.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "commands/transfer_commands.hpp"
#include "csv_import/csv_fixture.hpp"
#include "csv_import/csv_preview.hpp"

namespace pelmora {
namespace {

using testing::admin_sql;
using testing::must_env;
using testing::run_sync;

// Only adds the quotes: a single quote inside s must already be doubled, as psql_copy does for the
// delimiter and the quote character.
std::string sql_text(const std::string& s) { return "'" + s + "'"; }

// Loads the same file twice, into app through the import and into ref through psql, and compares
// the tables as text. The helpers share session_id, db, files and fx, so a test that replaces
// session_id changes the connection of the next import.
class CsvImport : public testing::DataDb {
 protected:
  // Tables "app" and "ref" with `n` text columns c1..cn.
  void make_tables(std::size_t n) {
    std::string cols;
    for (std::size_t i = 1; i <= n; ++i) cols += fmt::format("{}c{} text", i > 1 ? ", " : "", i);
    // The raised message level suppresses the notice for a missing table, since the output must be
    // empty. The grant gives the configured test user access, whichever role q runs as.
    ASSERT_EQ(q(fmt::format("SET client_min_messages TO warning; DROP TABLE IF EXISTS app, ref; CREATE TABLE app "
                            "({0}); CREATE TABLE ref ({0}); "
                            "GRANT ALL ON app, ref TO {1};",
                            cols, must_env("PELMORA_TEST_PG_USER"))),
              "");
  }

  // mapping[i] names the table column for file column i. A nullopt leaves that file column out,
  // and the import then re-encodes the file instead of passing it through.
  ImportCsvArgs import_args(const std::filesystem::path& path, std::vector<std::optional<std::string>> mapping,
                            CsvOptions options, std::string eid = "imp-1") {
    return ImportCsvArgs{session_id,    db, "public", "app", path.string(), std::move(mapping), std::move(options),
                         std::move(eid)};
  }

  // Waits for the import to end and records its progress calls. The list is never cleared, so
  // after a second import in one test it holds the calls of both.
  Result<CsvImportResult> import(ImportCsvArgs a) {
    return run_sync(run_csv_import(*fx.state, std::move(a), [this](const CsvImportProgress& p) {
      std::lock_guard l(progress_mutex);
      progress.push_back(p);
    }));
  }

  // What psql's \copy loads into "ref" with the same options; with `force_null` a quoted field equal to
  // the NULL text loads NULL too (as the re-encoding import reads it).
  std::string psql_copy(const std::filesystem::path& path, const CsvOptions& o, std::size_t n, bool force_null) {
    // delimiter_text turns a word such as TAB into the real character, since COPY accepts just one
    // byte. A single quote is doubled first, so it arrives as four quotes in a row.
    std::string options = fmt::format("FORMAT csv, HEADER {}, DELIMITER {}, QUOTE {}", o.header ? "true" : "false",
                                      sql_text(delimiter_text(o) == "'" ? "''" : delimiter_text(o)),
                                      sql_text(o.quote == "'" ? "''" : o.quote));
    // Without this option CSV COPY reads an unquoted empty field as NULL, which is what an empty
    // null_string means.
    if (!o.null_string.empty()) options += ", NULL " + sql_text(o.null_string);
    if (force_null) {
      std::string cols;
      for (std::size_t i = 1; i <= n; ++i) cols += fmt::format("{}c{}", i > 1 ? ", " : "", i);
      options += ", FORCE_NULL (" + cols + ")";
    }
    return q(fmt::format("\\copy ref FROM '{}' WITH ({})", path.string(), options));
  }

  // The rows of `table` over the columns, as one text, in a fixed order.
  std::string rows_of(const std::string& table, const std::string& columns) {
    return q(
        fmt::format("SELECT coalesce(string_agg(r, E'\\n' ORDER BY r), '<none>') FROM "
                    "(SELECT row({})::text AS r FROM {}) t",
                    columns, table));
  }

  // Guards progress in the callback and in the test that reads it, so neither relies on which
  // thread runs the callback.
  std::mutex progress_mutex;
  std::vector<CsvImportProgress> progress;
};

struct ImportCase {
  const char* name;
  std::string file;
  CsvOptions options;
  std::size_t columns;               // of the file
  std::vector<std::size_t> skipped;  // file columns (from 0) left out: re-encoding
};

CsvOptions opts(std::string delimiter = ",", std::string quote = "\"", bool header = true, std::string null = "") {
  return CsvOptions{std::move(delimiter), std::move(quote), header, std::move(null)};
}

// A case without skipped columns is passed through, where a quoted empty field stays an empty
// string. A case with one is re-encoded, where that field becomes NULL.
TEST_F(CsvImport, LoadsWhatPsqlLoadsFromTheSameFile) {
  const std::vector<ImportCase> cases = {
      {"quoted delimiters, doubled quotes and line breaks",
       "a,b,c\n\"x,y\",\"say \"\"hi\"\"\",\"l1\nl2\"\n1,2,3\n",
       opts(),
       3,
       {}},
      {"CRLF and a byte-order mark",
       "\xef\xbb\xbf"
       "a,b\r\n1,one\r\n2,\"two\r\nlines\"\r\n",
       opts(),
       2,
       {}},
      {"semicolon", "a;b\n1,5;x\n", opts(";"), 2, {}},
      {"tab written as a word", "a\tb\n1\t\"t\tab\"\n", opts("TAB"), 2, {}},
      {"bar and a single quote", "a|b\n'x|y'|'it''s'\n", opts("|", "'"), 2, {}},
      {"empty vs quoted empty, default NULL", "a,b\n,\"\"\n\"\",\n", opts(), 2, {}},
      {"empty vs quoted empty, NULL NA", "a,b,c\nNA,\"NA\",\n\"\",x,NA\n", opts(",", "\"", true, "NA"), 3, {}},
      {"no header line", "1,2\n3,4\n", opts(",", "\"", false), 2, {}},
      {"a skipped column", "a,b,c\n1,skip me,\"x\"\"y\"\n2,,\"\"\n3,\"z\nz\",NA\n", opts(), 3, {1}},
      {"skipped columns with NULL NA", "a,b,c\nNA,1,\"NA\"\n,2,x\n", opts(",", "\"", true, "NA"), 3, {1}},
      {"re-encoding keeps a \\. field", "a,b\n\\.,1\n2,\\.\n", opts(), 2, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_tables(c.columns);
    const auto path = files.path() / "in.csv";
    testing::write_file_text(path, c.file);
    std::vector<std::optional<std::string>> mapping;
    std::string loaded;
    for (std::size_t i = 0; i < c.columns; ++i) {
      const bool skip = std::find(c.skipped.begin(), c.skipped.end(), i) != c.skipped.end();
      mapping.push_back(skip ? std::nullopt : std::optional<std::string>(fmt::format("c{}", i + 1)));
      if (!skip) loaded += fmt::format("{}c{}", loaded.empty() ? "" : ", ", i + 1);
    }
    auto r = import(import_args(path, mapping, c.options));
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->bytes, c.file.size());
    // \copy can't leave out a file column, so ref receives them all and only the loaded ones are
    // compared.
    ASSERT_EQ(psql_copy(path, c.options, c.columns, !c.skipped.empty()), "");
    EXPECT_EQ(rows_of("app", loaded), rows_of("ref", loaded));
    EXPECT_EQ(std::to_string(r->rows), q("SELECT count(*) FROM ref"));
  }
}

// In PostgreSQL 15 a line holding only \. ends CSV COPY data, so sent as it stands it would lose
// the row three. Inside quotes it is ordinary data. The expected text shows the backslash doubled
// because composite output escapes it.
TEST_F(CsvImport, AnEndOfDataLineNeverCutsTheLoadShort) {
  make_tables(1);
  const auto path = files.path() / "in.csv";
  testing::write_file_text(path, "v\none\n\\.\nthree\n");
  auto r = import(import_args(path, {"c1"}, opts()));
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->rows, 3u);
  EXPECT_EQ(rows_of("app", "c1"), "(\"\\\\.\")\n(one)\n(three)");

  // The same two characters can't serve as the NULL text. The refusal comes without touching the
  // three rows loaded above.
  auto refused = import(import_args(path, {"c1"}, opts(",", "\"", true, "\\.")));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("The NULL text can't be \\."), std::string::npos);
  EXPECT_EQ(q("SELECT count(*) FROM app"), "3");
}

TEST_F(CsvImport, ErrorsNameTheFileLineInBothModes) {
  make_tables(3);
  const auto path = files.path() / "in.csv";
  // The record on line 3 spans two lines; line 6 is short.
  testing::write_file_text(path, "a,b,c\n1,2,3\n4,\"x\ny\",6\n7,8,9\n10,11\n12,13,14\n");
  // Passed through, the header and the line break inside the quotes reach the server too, so its
  // own count of 6 is already the file's.
  auto pass = import(import_args(path, {"c1", "c2", "c3"}, opts()));
  ASSERT_FALSE(pass.ok());
  EXPECT_EQ(pass.error().display().rfind("Line 6: missing data for column \"c3\"", 0), 0u) << pass.error().display();
  EXPECT_NE(pass.error().display().find("CONTEXT: COPY app, line 6"), std::string::npos) << pass.error().display();
  // When re-encoding, the reader checks the number of fields itself, so the message is the
  // import's own and not the server's.
  auto skip = import(import_args(path, {"c1", std::nullopt, "c3"}, opts()));
  ASSERT_FALSE(skip.ok());
  EXPECT_EQ(skip.error().display(), "invalid input: Line 6 has 2 fields, but the file has 3 columns.");

  // A value the column refuses: the server counts its own lines; the error still names the file's.
  ASSERT_EQ(q("ALTER TABLE app ALTER c1 TYPE int USING c1::int"), "");
  testing::write_file_text(path, "a,b,c\n1,\"two\nlines\",3\n\n\nbad,5,6\n");
  auto typed = import(import_args(path, {"c1", std::nullopt, "c3"}, opts()));
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().display().rfind("Line 6: invalid input syntax for type integer: \"bad\"", 0), 0u)
      << typed.error().display();
  testing::write_file_text(path, "a,b,c\n1,2,3\n\xff,5,6\n");
  auto bytes = import(import_args(path, {"c1", "c2", "c3"}, opts()));
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().display().rfind("Line 3: ", 0), 0u) << bytes.error().display();
  // COPY is a single statement, so the good rows ahead of each bad one are undone as well.
  EXPECT_EQ(q("SELECT count(*) FROM app"), "0");
}

TEST_F(CsvImport, RefusalsBeforeAnyData) {
  make_tables(2);
  const auto path = files.path() / "in.csv";
  testing::write_file_text(path, "a,b\n1,2\n");
  struct Case {
    std::vector<std::optional<std::string>> mapping;
    CsvOptions options;
    std::string error;
  };
  // The first three fail the import's own checks and carry the invalid input prefix. The unknown
  // column comes back in the server's wording.
  const std::vector<Case> cases = {
      {{std::nullopt, std::nullopt},
       opts(),
       "invalid input: Map at least one column of the file to a column of the table."},
      {{}, opts(), "invalid input: Map at least one column of the file to a column of the table."},
      {{"c1", "c2"}, opts("ab"), "invalid input: The delimiter must be a single ASCII character."},
      {{"c1", "nope"}, opts(), "column \"nope\" of relation \"app\" does not exist"},
  };
  for (const auto& c : cases) {
    auto r = import(import_args(path, c.mapping, c.options));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), c.error);
  }
  // A refused import must take its entry out again, or its execution id would stay listed as
  // running.
  EXPECT_EQ(fx.state->running_operations.size(), 0u);
  auto missing = import(import_args(files.path() / "none.csv", {"c1", "c2"}, opts()));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "io error: No such file or directory (os error 2)");

  // import_args reads session_id, so the next import runs on this read-only session.
  session_id = connect(true, false);
  auto read_only = import(import_args(path, {"c1", "c2"}, opts()));
  ASSERT_FALSE(read_only.ok());
  EXPECT_EQ(read_only.error().display(),
            "invalid input: This connection is read-only. Edit the connection to allow changes.");
  EXPECT_EQ(q("SELECT count(*) FROM app"), "0");
}

// A file of `rows` records "i,text i,i*2" with a header.
std::filesystem::path big_file(const std::filesystem::path& dir, std::size_t rows, std::size_t short_at = 0) {
  const auto path = dir / "big.csv";
  std::ofstream out(path, std::ios::binary);
  out << "id,name,twice\n";
  // Record i stands on file line i + 1 because of the header. A short_at of 0 matches no record,
  // since i starts at 1.
  for (std::size_t i = 1; i <= rows; ++i) {
    if (i == short_at) out << i << ",short\n";
    else out << i << ",\"name " << i << "\"," << i * 2 << "\n";
  }
  return path;
}

TEST_F(CsvImport, AMillionRowsInBothModesMatchPsql) {
  make_tables(3);
  const auto path = big_file(files.path(), 1'000'000);
  auto pass = import(import_args(path, {"c1", "c2", "c3"}, opts()));
  ASSERT_TRUE(pass.ok()) << pass.error().display();
  EXPECT_EQ(pass->rows, 1'000'000u);
  ASSERT_EQ(psql_copy(path, opts(), 3, false), "");
  // c1 is text, so the cast is needed for numeric order. Joining with || yields NULL if one part
  // is NULL, and string_agg leaves such a row out of the digest.
  const std::string digest = "SELECT md5(string_agg(c1 || '/' || c2 || '/' || c3, ',' ORDER BY c1::int)) FROM ";
  EXPECT_EQ(q(digest + "app"), q(digest + "ref"));
  {
    // This must come before the second import, whose byte counts start low again and would break
    // the rising order.
    std::lock_guard l(progress_mutex);
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1].bytes_read, progress[i].bytes_read);
    EXPECT_LE(progress.back().bytes_read, progress.back().total_bytes);
    EXPECT_EQ(progress.back().execution_id, "imp-1");
  }
  ASSERT_EQ(q("TRUNCATE app"), "");
  auto re = import(import_args(path, {"c1", std::nullopt, "c3"}, opts(), "imp-2"));
  ASSERT_TRUE(re.ok()) << re.error().display();
  EXPECT_EQ(re->rows, 1'000'000u);
  // c2 is NULL throughout app after this mapping, and including it would leave nothing to digest.
  const std::string partial = "SELECT md5(string_agg(c1 || '/' || c3, ',' ORDER BY c1::int)) FROM ";
  EXPECT_EQ(q(partial + "app"), q(partial + "ref"));
  EXPECT_EQ(q("SELECT count(*) FROM app WHERE c2 IS NOT NULL"), "0");
}

TEST_F(CsvImport, AFailingReaderLeavesTheTableUnchanged) {
  make_tables(3);
  ASSERT_EQ(q("INSERT INTO app VALUES ('kept', 'kept', 'kept')"), "");
  const auto path = big_file(files.path(), 1'500'000, 1'400'000);
  // The reader fails near the end of the file, after many blocks went to the server.
  auto failed = import(import_args(path, {"c1", std::nullopt, "c3"}, opts()));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "invalid input: Line 1400001 has 2 fields, but the file has 3 columns.");
  // A single value shows both that the older row survived and that none of the rows already sent
  // did.
  EXPECT_EQ(q("SELECT string_agg(c1, ',') FROM app"), "kept");
}

// A cancel that lands while the reader waits on a full channel must release it: the import answers.
TEST_F(CsvImport, CancelLeavesTheTableUnchanged) {
  make_tables(3);
  ASSERT_EQ(q("INSERT INTO app VALUES ('kept', 'kept', 'kept')"), "");
  // The short record near the end gives an import that ignores the cancel an error other than
  // cancelled.
  const auto path = big_file(files.path(), 1'500'000, 1'400'000);
  for (const bool pass_through : {true, false}) {
    SCOPED_TRACE(pass_through ? "pass-through" : "re-encoding");
    const std::string eid = pass_through ? "imp-cancel-1" : "imp-cancel-2";
    std::atomic<bool> asked{false};
    auto mapping = pass_through ? std::vector<std::optional<std::string>>{"c1", "c2", "c3"}
                                : std::vector<std::optional<std::string>>{"c1", std::nullopt, "c3"};
    // Progress may be reported many times, but the exchange lets only the first call ask for the
    // cancel. It is detached, so the callback returns without waiting for it.
    auto r = run_sync(run_csv_import(*fx.state, import_args(path, mapping, opts(), eid), [&](const CsvImportProgress&) {
      if (!asked.exchange(true)) spawn_detached(cancel_running(fx.state->running_operations, eid));
    }));
    ASSERT_TRUE(asked.load()) << "no progress before the end";
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "cancelled");
    EXPECT_EQ(q("SELECT string_agg(c1, ',') FROM app"), "kept");
    EXPECT_EQ(fx.state->running_operations.size(), 0u);
  }
}

}  // namespace
}  // namespace pelmora
