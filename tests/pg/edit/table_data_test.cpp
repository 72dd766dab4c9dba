/*
 * Tests browsing, counting and editing table rows against a scratch database, along with the SQL
 * builders and JSON readers behind them. Filters and sorts are the user's own SQL text, so many
 * cases check that such text stays within one statement, whether the guard or the server refuses
 * it. Edits are lists of row changes that apply together or not at all, with one result per
 * change. Expected SQL and error texts are compared whole, so a change of wording fails here too.
 */
#include <gtest/gtest.h>

#include "commands/table_data_commands.hpp"
#include "json/read.hpp"
#include "pg/catalog/catalog_fixture.hpp"
#include "pg/edit/row_edit.hpp"
#include "pg/edit/table_browse.hpp"

namespace pelmora {
namespace {
using Json = json::Json;

using json::Json;
using testing::run_sync;

// The data is chosen to tell outcomes apart: note holds 'x;y' in every row while its default is
// 'fresh', the short column types make overlong values fail, we"ird needs its quotes doubled, and
// dup has no key and two rows with k = 1.
class TableData : public testing::CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(as_owner(R"SQL(
      CREATE TABLE public.items (id integer PRIMARY KEY, name character varying(5), code character(3),
        flags bit(2), tags character varying(3)[], note text DEFAULT 'fresh', seen boolean);
      INSERT INTO public.items SELECT g, 'n' || g, NULL, NULL, NULL, 'x;y', g % 2 = 0 FROM generate_series(1, 25) g;
      CREATE TABLE public."we""ird" ("i""d" integer PRIMARY KEY, v text);
      INSERT INTO public."we""ird" VALUES (1, 'a'), (2, NULL);
      CREATE TABLE public.dup (k integer, v text);
      INSERT INTO public.dup VALUES (1, 'a'), (1, 'b'), (2, 'c');
    )SQL"),
              "");
    sid = connect();
  }
  // Returns the whole Result, since callers look at the page as well as at the error.
  Result<BrowsePage> browse(std::optional<std::string> where, std::optional<std::string> order, std::uint32_t limit,
                            std::uint64_t offset, std::string table = "items") {
    return run_sync(
        browse_table(*state, {sid, scratch->name(), "public", table,
                              BrowseInput{std::move(where), std::move(order), limit, offset}, std::nullopt}));
  }
  // Gives the number or the error text as one string, so both kinds of case fit one table of
  // expectations.
  std::string count(std::optional<std::string> where, std::string table = "items") {
    auto r = run_sync(count_rows(*state, {sid, scratch->name(), "public", table, std::move(where), std::nullopt}));
    return r.ok() ? std::to_string(r.value()) : r.error().display();
  }
  // All edits of one call go to the server together, so a test of rollback must pass them in one
  // list.
  Result<ApplyEditsResult> edit(std::vector<RowEdit> edits, std::string table = "items") {
    return run_sync(apply_edits(*state, {sid, scratch->name(), "public", table, "tab1", std::move(edits)}));
  }
  std::string sid;
};

// Checks text only; none of these statements is sent to the server.
TEST_F(TableData, StatementsAreBuiltAsWritten) {
  // A double quote inside a name is doubled, so s"x becomes "s""x" and can't end the identifier
  // early.
  EXPECT_EQ(build_select("count(*)", "s\"x", "t", std::nullopt), "SELECT count(*) FROM \"s\"\"x\".\"t\"");
  // A filter of nothing but whitespace, non-ASCII whitespace included, leaves out WHERE; an empty
  // pair of parentheses would be a syntax error.
  EXPECT_EQ(build_select("count(*)", "s", "t", std::string(" \t\xE2\x80\x83")), "SELECT count(*) FROM \"s\".\"t\"");
  // The line feed before the closing parenthesis ends a trailing line comment, which would
  // otherwise swallow the parenthesis.
  EXPECT_EQ(build_select("*", "s", "t", std::string(" a = 1 -- c ")), "SELECT * FROM \"s\".\"t\" WHERE (a = 1 -- c\n)");
  // The limit is one more than the page size, so that an extra row can show that more follow. A
  // page size of 0 is raised to 1, hence LIMIT 2.
  EXPECT_EQ(build_browse_sql("s", "t", BrowseInput{std::nullopt, std::string(" id DESC "), 0, 7}),
            "SELECT * FROM \"s\".\"t\" ORDER BY id DESC\n LIMIT 2 OFFSET 7");
  // The page size is capped at 100000, so 250000 gives LIMIT 100001. A blank sort leaves out ORDER
  // BY.
  EXPECT_EQ(build_browse_sql("s", "t", BrowseInput{std::nullopt, std::string("  "), 250000, 0}),
            "SELECT * FROM \"s\".\"t\" LIMIT 100001 OFFSET 0");
}

// The guard must refuse semicolons that separate statements, yet let through those inside a
// literal.
TEST_F(TableData, CountIsExactAndGuardsTheFilter) {
  struct Case {
    std::optional<std::string> where;
    std::string expected;
  } cases[] = {
      {std::nullopt, "25"},
      {std::string("   "), "25"},
      {std::string("id <= 10"), "10"},
      {std::string("note = 'x;y'"), "25"},  // a semicolon inside a literal is part of the expression
      {std::string("id > 20 -- the last few"), "5"},
      {std::string("id > 1;"),
       "invalid input: The WHERE and ORDER BY fields each take one expression, without semicolons."},
      {std::string("1=1; DROP TABLE public.items"),
       "invalid input: The WHERE and ORDER BY fields each take one expression, without semicolons."},
      {std::string("nope = 1"),
       "column \"nope\" does not exist\nHint: Perhaps you meant to reference the column \"items.note\"."},
  };
  for (const auto& c : cases) EXPECT_EQ(count(c.where), c.expected) << c.where.value_or("<none>");
  // The name is passed raw, with its single quote mark; the quoting happens when the statement is
  // built.
  EXPECT_EQ(count(std::nullopt, "we\"ird"), "2");
  EXPECT_EQ(count(std::nullopt, "missing"), "relation \"public.missing\" does not exist");
  EXPECT_EQ(count(std::nullopt), "25");  // the table survived the refused filter
}

TEST_F(TableData, BrowsePagesWithFilterOrderAndBoundary) {
  // Reads the first column, which is id, to show which rows a page holds and in what order.
  auto ids = [](const BrowsePage& p) {
    std::vector<std::string> out;
    for (const auto& r : p.rows) out.push_back(r[0].value_or("NULL"));
    return out;
  };
  // 25 rows: pages of 10 from 0, 10 and 20; the second page ends exactly at row 20.
  auto first = browse(std::nullopt, std::string("id"), 10, 0);
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_TRUE(first.value().has_more);
  EXPECT_EQ(ids(first.value()).front(), "1");
  EXPECT_EQ(first.value().rows.size(), 10u);

  // Rows 11 to 20 fill the page. The query asks for an eleventh and gets none, so has_more is
  // false.
  auto exact = browse(std::string("id <= 20"), std::string("id"), 10, 10);
  ASSERT_TRUE(exact.ok());
  EXPECT_FALSE(exact.value().has_more);  // exactly page-size rows remain
  EXPECT_EQ(ids(exact.value()).back(), "20");
  // Row 21 is now the eleventh row fetched: it sets has_more and is cut from the page, which keeps
  // 10 rows.
  auto one_more = browse(std::string("id <= 21"), std::string("id"), 10, 10);
  ASSERT_TRUE(one_more.ok());
  EXPECT_TRUE(one_more.value().has_more);
  EXPECT_EQ(one_more.value().rows.size(), 10u);

  // Five ids match: 25, 20, 15, 10 and 5. If the comment in the sort swallowed the LIMIT, all five
  // would come back instead of three.
  auto ordered = browse(std::string("id % 5 = 0"), std::string("id DESC -- newest first"), 3, 0);
  ASSERT_TRUE(ordered.ok());
  EXPECT_EQ(ids(ordered.value()), (std::vector<std::string>{"25", "20", "15"}));
  EXPECT_TRUE(ordered.value().has_more);

  // A page past the end is not an error, and the columns are still described although no row came
  // back.
  auto beyond = browse(std::nullopt, std::nullopt, 10, 1000);
  ASSERT_TRUE(beyond.ok());
  EXPECT_TRUE(beyond.value().rows.empty());
  EXPECT_FALSE(beyond.value().has_more);
  EXPECT_EQ(beyond.value().columns.size(), 7u);

  // A page size of 0 acts as 1, so one row is returned and the remaining 24 set has_more.
  auto zero = browse(std::nullopt, std::string("id"), 0, 0);
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero.value().rows.size(), 1u);
  EXPECT_TRUE(zero.value().has_more);

  // Columns from the catalog, values in the server's text form, NULL as null.
  Json page = browse(std::string("id = 2"), std::nullopt, 5, 0).value();
  // The elapsed time differs from run to run; it is set to 0 so that the rest can be compared as
  // one text.
  page["elapsedMs"] = 0;
  EXPECT_EQ(page.dump(),
            R"J({"columns":[{"name":"id","typeName":"integer","typeOid":23},)J"
            R"J({"name":"name","typeName":"character varying(5)","typeOid":1043},)J"
            R"J({"name":"code","typeName":"character(3)","typeOid":1042},)J"
            R"J({"name":"flags","typeName":"bit(2)","typeOid":1560},)J"
            R"J({"name":"tags","typeName":"character varying(3)[]","typeOid":1015},)J"
            R"J({"name":"note","typeName":"text","typeOid":25},)J"
            R"J({"name":"seen","typeName":"boolean","typeOid":16}],)J"
            R"J("rows":[["2","n2",null,null,null,"x;y","t"]],"hasMore":false,"elapsedMs":0,"notices":[]})J");

  // The sort passes through the same guard as the filter and gives the same message.
  auto guard = browse(std::nullopt, std::string("id;"), 10, 0);
  ASSERT_FALSE(guard.ok());
  EXPECT_EQ(guard.error().display(),
            "invalid input: The WHERE and ORDER BY fields each take one expression, without semicolons.");
  auto missing = browse(std::nullopt, std::nullopt, 10, 0, "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "relation \"public.missing\" does not exist");
}

// Filter and sort texts that try to add a statement. The guard refuses those it reads as the server
// does (a line comment ended by CR, a literal continued after a line break); names that look like a
// BEGIN ATOMIC body fool the guard, and the server refuses those itself. The table they aim at stays.
TEST_F(TableData, HostileFiltersAndSortsNeverRunASecondStatement) {
  // Each text tries to drop this table, so its survival shows that no second statement ran.
  ASSERT_EQ(as_owner("CREATE TABLE public.victim (a integer)"), "");
  const std::string guard =
      "invalid input: The WHERE and ORDER BY fields each take one expression, without semicolons.";
  // The server's own refusal: a prepared statement may hold only one command, so these texts fail
  // even when the guard lets them through.
  const std::string server = "cannot insert multiple commands into a prepared statement";
  // What follows each text (" ...\n)" after a filter, "\n LIMIT ..." after a sort) must still parse.
  const std::string drop = "; DROP TABLE public.victim; SELECT (1",
                    drop_sorted = "; DROP TABLE public.victim; SELECT 1";
  // In the first case the carriage return ends the comment, so the server would read WHERE (true),
  // then DROP TABLE, then SELECT (1 closed by the builder's own parenthesis. A guard that ended
  // comments only at a line feed would take all of it for a comment.
  struct Case {
    std::optional<std::string> where, order;
    std::string error;
  } cases[] = {
      {"true) --x\r" + drop, std::nullopt, guard},
      {"true) --x\r\n" + drop, std::nullopt, guard},
      {std::nullopt, "id --x\r" + drop_sorted, guard},
      {"E'a'\n'\\' ' IS NOT NULL)" + drop + " --'", std::nullopt, guard},
      {"true) AND EXISTS (SELECT 1 begin, 2 atomic)" + drop, std::nullopt, server},
      {std::nullopt, "(SELECT 1 begin, 2 atomic)" + drop_sorted, server},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where.value_or(c.order.value_or("")));
    // Counting takes no sort, so the cases with a sort go through browsing alone.
    if (!c.order) EXPECT_EQ(count(c.where), c.error);
    auto page = browse(c.where, c.order, 10, 0);
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().display(), c.error);
    // Looked up after every case, so that a dropped table is blamed on the text that dropped it.
    EXPECT_EQ(owner_scalar("SELECT to_regclass('public.victim') IS NOT NULL"), "t");
  }
  // The wrapped text reads as (true) AND (id < 3), which is one statement and matches ids 1 and 2.
  EXPECT_EQ(count(std::string("true) --x\n AND (id < 3")), "2");  // a line feed ends the comment too
}

TEST_F(TableData, BrowseInputReading) {
  // Turns a read value or a read error into one string, with "-" for an absent filter or sort.
  auto read = [](const char* text) -> std::string {
    try {
      auto in = read_json(Json::parse(text), Tag<BrowseInput>{});
      return fmt::format("{}|{}|{}|{}", in.where_clause.value_or("-"), in.order_by.value_or("-"), in.limit, in.offset);
    } catch (const json::ReadError& e) {
      return e.what();
    }
  };
  EXPECT_EQ(read(R"({"limit":5,"offset":0})"), "-|-|5|0");
  // The offset covers the whole unsigned 64-bit range, up to 2^64 - 1. A null filter counts as
  // absent and the unknown key x is ignored.
  EXPECT_EQ(read(R"({"whereClause":null,"orderBy":"a","limit":5,"offset":18446744073709551615,"x":1})"),
            "-|a|5|18446744073709551615");
  // An array is accepted as well, with its values in the order filter, sort, limit, offset.
  EXPECT_EQ(read(R"(["a", null, 1, 2])"), "a|-|1|2");
  EXPECT_EQ(read(R"({"offset":0})"), "missing field `limit`");
  EXPECT_EQ(read(R"({"limit":-1,"offset":0})"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read(R"({"limit":1.5,"offset":0})"), "invalid type: floating point `1.5`, expected u32");
  // This is 2^32, one past the largest u32. It must be refused, since wrapping around would turn
  // it into a limit of 0.
  EXPECT_EQ(read(R"({"limit":4294967296,"offset":0})"), "invalid value: integer `4294967296`, expected u32");
}

// An absent value stands for NULL. With use_default set, an insert leaves the column to its
// default instead of sending a value.
CellValue cell(std::string column, std::optional<std::string> value, bool use_default = false) {
  return CellValue{std::move(column), std::move(value), use_default};
}
// The key cells find the row by its old values; the value cells hold what to store.
RowEdit update(std::vector<CellValue> key, std::vector<CellValue> values) {
  return RowEdit{RowEdit::Kind::Update, std::move(key), std::move(values)};
}
// An insert has no row to find, so its key stays empty.
RowEdit insert(std::vector<CellValue> values) { return RowEdit{RowEdit::Kind::Insert, {}, std::move(values)}; }
RowEdit remove(std::vector<CellValue> key) { return RowEdit{RowEdit::Kind::Delete, std::move(key), {}}; }

// The target is written by hand, so this test covers the statement text without a table behind it.
// Each type name becomes the cast on its parameter.
TEST_F(TableData, EditStatementsAndParameters) {
  const EditTarget t = edit_target("public", "t",
                                   {{"id", "pg_catalog.int4"},
                                    {"a", "pg_catalog.int4"},
                                    {"b", "pg_catalog.text"},
                                    {"q\"", "pg_catalog.\"varchar\""}});
  // Joins the SQL and its parameters, each after a bar and NULL spelled out, so that numbering and
  // order can be checked together. "none" means the edit needs no statement.
  auto text = [&](const RowEdit& e) -> std::string {
    auto s = build_edit_statement(t, e);
    if (!s.ok()) return s.error().display();
    if (!s.value()) return "none";
    std::string params;
    for (const auto& p : s.value()->params) params += "|" + p.value_or("NULL");
    return s.value()->sql + " " + params;
  };
  // Every column of the target is returned as text in table order, not just those that were
  // changed.
  const std::string ret = "RETURNING \"id\"::text, \"a\"::text, \"b\"::text, \"q\"\"\"::text";
  // New values are numbered before key values: a is $1, b is $2 and the key is $3, matching 7,
  // NULL, 5.
  EXPECT_EQ(text(update({cell("id", "5")}, {cell("a", "7"), cell("b", std::nullopt)})),
            "UPDATE \"public\".\"t\" SET \"a\" = $1::pg_catalog.int4, \"b\" = $2::pg_catalog.text WHERE \"id\" = "
            "$3::pg_catalog.int4 " +
                ret + " |7|NULL|5");
  // A NULL key is tested with IS NULL, because = NULL matches no row. It still takes place 2 in
  // the parameter list, so the next key cell is $3.
  EXPECT_EQ(text(update({cell("id", std::nullopt), cell("b", "x")}, {cell("a", "7")})),
            "UPDATE \"public\".\"t\" SET \"a\" = $1::pg_catalog.int4 WHERE \"id\" IS NULL AND \"b\" = "
            "$3::pg_catalog.text " +
                ret + " |7|NULL|x");
  // The cell marked as default is left out of the column list, while a NULL cell is sent, so NULL
  // and default stay distinct.
  EXPECT_EQ(
      text(insert({cell("b", "hello"), cell("id", std::nullopt, true), cell("q\"", std::nullopt)})),
      "INSERT INTO \"public\".\"t\" (\"b\", \"q\"\"\") VALUES ($1::pg_catalog.text, $2::pg_catalog.\"varchar\") " +
          ret + " |hello|NULL");
  // With nothing but defaults the column list would be empty, which SQL does not allow; DEFAULT
  // VALUES takes its place.
  EXPECT_EQ(text(insert({cell("id", "1", true)})), "INSERT INTO \"public\".\"t\" DEFAULT VALUES " + ret + " ");
  // A delete returns a constant for each row, enough to count the matches without sending row
  // contents.
  EXPECT_EQ(text(remove({cell("id", "5")})),
            "DELETE FROM \"public\".\"t\" WHERE \"id\" = $1::pg_catalog.int4 RETURNING 1 |5");
  // No values means nothing to do, and this is decided before the check for a key, so it is not an
  // error.
  EXPECT_EQ(text(update({}, {})), "none");
  // Without a key the WHERE would be empty and the update would reach every row, so it is refused.
  EXPECT_EQ(text(update({}, {cell("a", "1")})),
            "invalid input: This table has no primary or unique key, so its rows can't be told apart for editing.");
  // Column names are matched with case, as in quoted identifiers: ID is not id.
  EXPECT_EQ(text(remove({cell("ID", "5")})), "invalid input: no column ID in \"public\".\"t\"");
}

TEST_F(TableData, EditsApplyInOneTransactionAndReturnRows) {
  // One edit of each kind plus an update without values. Results keep the order of the edits, so
  // rows[i] belongs to edit i.
  auto r = edit({update({cell("id", "1")}, {cell("name", "abc"), cell("seen", std::nullopt)}),
                 insert({cell("id", "100"), cell("name", "new"), cell("code", "ab"), cell("flags", "10"),
                         cell("tags", "{x,yz}"), cell("note", std::nullopt, true), cell("seen", "true")}),
                 remove({cell("id", "2")}), update({cell("id", "3")}, {})});
  ASSERT_TRUE(r.ok()) << r.error().display();
  const Json rows = Json(r.value())["rows"];
  // Columns that were not edited come back too, so the caller gets the row as it is now stored.
  EXPECT_EQ(rows[0].dump(), R"(["1","abc",null,null,null,"x;y",null])");
  // The cast to text shows a boolean as "true", where browsing gives "t", and drops the blank that
  // pads "ab" to character(3).
  EXPECT_EQ(rows[1].dump(), R"(["100","new","ab","10","{x,yz}","fresh","true"])");  // the default filled in
  // A delete and an update without values have no row to return, but keep their places in the list
  // as null.
  EXPECT_TRUE(rows[2].is_null());
  EXPECT_TRUE(rows[3].is_null());
  // One insert and one delete cancel out: 25 + 1 - 1.
  EXPECT_EQ(count(std::nullopt), "25");
  EXPECT_EQ(owner_scalar("SELECT name FROM public.items WHERE id = 1"), "abc");

  // An empty list succeeds with no rows on a connection that may write.
  auto empty = edit({});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(Json(empty.value()).dump(), R"({"rows":[]})");
}

TEST_F(TableData, FailedEditRollsEverythingBack) {
  // Puts every id and name into one string, so a single comparison later shows any row added,
  // removed or renamed.
  const std::string before =
      owner_scalar("SELECT string_agg(id || ':' || coalesce(name, ''), ',' ORDER BY id) FROM public.items");
  // Several cases put a valid edit before the failing one; that earlier change must be undone as
  // well. The position in a message counts from 1.
  struct Case {
    std::vector<RowEdit> edits;
    std::string error;
  } cases[] = {
      // A value longer than the column allows is refused, never stored shortened.
      {{update({cell("id", "4")}, {cell("name", "x")}), update({cell("id", "5")}, {cell("name", "toolong")})},
       "Change 2 of 2: value too long for type character varying(5)"},
      {{update({cell("id", "4")}, {cell("code", "abcd")})}, "Change 1 of 1: value too long for type character(3)"},
      {{update({cell("id", "4")}, {cell("flags", "101")})},
       "Change 1 of 1: bit string length 3 does not match type bit(2)"},
      {{update({cell("id", "4")}, {cell("tags", "{abcd}")})},
       "Change 1 of 1: value too long for type character varying(3)"},
      {{insert({cell("id", "200")}), insert({cell("id", "1")}), remove({cell("id", "3")})},
       "Change 2 of 3: duplicate key value violates unique constraint \"items_pkey\"\nKey (id)=(1) already exists."},
      {{update({cell("id", "4")}, {cell("name", "y")}), update({cell("id", "999")}, {cell("name", "z")})},
       "invalid input: A row being changed no longer matches its key (it was changed or deleted meanwhile). Nothing "
       "was saved; refresh and try again."},
      {{remove({cell("id", "6")}), update({}, {cell("name", "z")})},
       "invalid input: This table has no primary or unique key, so its rows can't be told apart for editing."},
      {{update({cell("id", "abc")}, {cell("name", "z")})},
       "Change 1 of 1: invalid input syntax for type integer: \"abc\""},
      {{update({cell("ID", "4")}, {cell("name", "z")})}, "invalid input: no column ID in \"public\".\"items\""},
  };
  // All cases run on the same table, so a change left by one of them would still show in the
  // comparison after the loop.
  for (const auto& c : cases) {
    auto r = edit(c.edits);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().display(), c.error);
  }
  EXPECT_EQ(owner_scalar("SELECT string_agg(id || ':' || coalesce(name, ''), ',' ORDER BY id) FROM public.items"),
            before);

  // The key k = 1 fits two rows. The number of matches is known only once the delete has run, so
  // it has to be rolled back, and dup keeps its 3 rows.
  auto two = edit({remove({cell("k", "1")})}, "dup");
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().display(), "invalid input: A change matched 2 rows instead of one. Nothing was saved.");
  EXPECT_EQ(owner_scalar("SELECT count(*) FROM public.dup"), "3");

  auto missing = edit({remove({cell("id", "1")})}, "missing");
  ASSERT_FALSE(missing.ok());
  // Editing reports a missing table in its own words, where browsing and counting pass on the
  // server's message.
  EXPECT_EQ(missing.error().display(), "not found: table public.missing");

  // The edit connection is usable afterwards: no transaction was left open.
  auto ok = edit({update({cell("i\"d", "2")}, {cell("v", "b")})}, "we\"ird");
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  // Row 2 held NULL in v before. The result also shows that quote marks in table and column names
  // survive the whole way.
  EXPECT_EQ(Json(ok.value()).dump(), R"({"rows":[["2","b"]]})");
}

// The empty list is tried as well: it succeeds on a writable connection, so its refusal here shows
// that the read-only check comes first.
TEST_F(TableData, ReadOnlySessionRefusesEdits) {
  const auto ro = connect("ro", true);
  for (auto edits : {std::vector<RowEdit>{}, std::vector<RowEdit>{remove({cell("id", "1")})}}) {
    auto r = run_sync(apply_edits(*state, {ro, scratch->name(), "public", "items", "tab", edits}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(),
              "invalid input: This connection is read-only. Edit the connection to allow changes.");
  }
  EXPECT_EQ(count(std::nullopt), "25");
}

TEST_F(TableData, RowEditReading) {
  // Prints the kind as its number, so the order of the enum counts: update 0, insert 1, delete 2.
  auto read = [](const char* text) -> std::string {
    try {
      auto e = read_json(Json::parse(text), Tag<RowEdit>{});
      return fmt::format("{} key={} values={}", static_cast<int>(e.kind), e.key.size(), e.values.size());
    } catch (const json::ReadError& err) {
      return err.what();
    }
  };
  EXPECT_EQ(read(R"({"kind":"update","key":[{"column":"id","value":"1"}],"values":[]})"), "0 key=1 values=0");
  // An insert may omit its key. Cells may be arrays or objects, and a cell with only a column name
  // is complete.
  EXPECT_EQ(read(R"({"kind":"insert","values":[["a",null,true],{"column":"b"}]})"), "1 key=0 values=2");
  // The array form puts the kind first and then the fields of that kind, so for a delete the key
  // comes next.
  EXPECT_EQ(read(R"(["delete",[["id","1"]]])"), "2 key=1 values=0");
  EXPECT_EQ(read(R"({"kind":"upsert","values":[]})"),
            "unknown variant `upsert`, expected one of `update`, `insert` or `delete`");
  // The key is required for a delete, though an insert may leave it out.
  EXPECT_EQ(read(R"({"kind":"delete"})"), "missing field `key`");
  EXPECT_EQ(read(R"({"kind":"insert","values":[{"value":"x"}]})"), "missing field `column`");
}

}  // namespace
}  // namespace pelmora
