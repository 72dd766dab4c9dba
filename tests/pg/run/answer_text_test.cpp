#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "commands/dispatcher.hpp"
#include "commands/sql_commands.hpp"
#include "commands/table_data_commands.hpp"
#include "json/write_text.hpp"
#include "lib/commands.hpp"
#include "pg/catalog/catalog_fixture.hpp"
#include "pg/run/run_result.hpp"

namespace pelmora {
namespace {

using json::Json;
using testing::run_sync;

class NullApp : public AppHandle {
 public:
  void emit(std::string_view, const Json&) override {}
  Result<Unit> open_path(const std::filesystem::path&) override { return Unit{}; }
};

template <class T>
std::string written(const T& value) {
  std::string out;
  write_json(out, value);
  return out;
}

// Every "elapsedMs" of an answer's text set to 0, so two runs of the same statements compare.
std::string without_timings(const std::string& text) {
  static const std::regex elapsed(R"("elapsedMs":[0-9]+)");
  return std::regex_replace(text, elapsed, R"("elapsedMs":0)");
}

// Console answers written as text against the tree they replace, on real server answers.
class AnswerText : public testing::CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sid = connect();
    states.manage(state);
  }
  RunSqlResult run(std::string sql, std::string tab = "t1", std::uint64_t limit = 1000) {
    auto r = run_sync(run_sql(*state, {sid, scratch->name(), std::move(tab), std::move(sql), std::nullopt, limit, {}}));
    EXPECT_TRUE(r.ok()) << r.error().display();
    return r.ok() ? std::move(r.value()) : RunSqlResult{};
  }
  // The answer of a command through the command table, as the text the shell sends on.
  std::pair<bool, std::string> call(const std::string& command, Json payload) {
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answer = promise->get_future();
    IpcRequest r;
    r.command = command;
    r.payload = std::move(payload);
    r.responder = Responder::to_text([promise](bool ok, std::string text) {
      promise->set_value({ok, std::move(text)});
    });
    table->dispatch(std::move(r), states, std::make_shared<NullApp>());
    return answer.get();
  }

  std::string sid;
  ManagedStates states;
  std::shared_ptr<const CommandTable> table = build_command_table();
};

// Values the escaping must get right, rows kept in the driver's result (cursor) and rows copied one by one
// (a statement run as written), an error with its position, and notices with and without detail.
constexpr const char* kTrickySql = R"SQL(
CREATE TEMP TABLE tricky (t text);
INSERT INTO tricky VALUES (E'tab\there'), (E'quote " and \\ backslash'), (E'bell \x07 and \x1f'), (''), (NULL)
  RETURNING t, length(t);
SELECT t, chr(8) || chr(12) || chr(10) || chr(13) AS named, 'é € 😀 𝄞' AS wide, 1::int AS n, NULL::jsonb AS j
  FROM tricky;
DO $$BEGIN RAISE NOTICE 'note "quoted"' USING DETAIL = E'two\nlines', HINT = 'h'; RAISE WARNING 'plain'; END$$;
SELECT 1/0 AS "odd ""name""";
)SQL";

TEST_F(AnswerText, RunSqlTextIsTheTreesText) {
  const auto result = run(kTrickySql);
  ASSERT_EQ(result.results.size(), 5u);
  ASSERT_TRUE(result.results[4].error);
  ASSERT_EQ(result.notices.size(), 2u);
  EXPECT_EQ(written(result), json::dump_text(Json(result)));
  // A cut-off result and an empty run.
  const auto truncated = run("SELECT g, repeat('x', g) FROM generate_series(1, 50) g", "t1", 7);
  ASSERT_TRUE(truncated.results.at(0).truncated);
  EXPECT_EQ(written(truncated), json::dump_text(Json(truncated)));
  const auto empty = run("-- nothing");
  EXPECT_EQ(written(empty), json::dump_text(Json(empty)));
}

TEST_F(AnswerText, TheCommandTableSendsTheWrittenText) {
  // run_sql: the text the shell gets is the tree's, timings apart.
  auto answer = call("run_sql", {{"sessionId", sid},
                                 {"database", scratch->name()},
                                 {"tabId", "t1"},
                                 {"sql", kTrickySql},
                                 {"caret", nullptr},
                                 {"rowLimit", 1000},
                                 {"executionId", nullptr}});
  ASSERT_TRUE(answer.first) << answer.second;
  // The reference runs on a tab of its own: the first one holds the temporary table now.
  EXPECT_EQ(without_timings(answer.second), without_timings(json::dump_text(Json(run(kTrickySql, "t2")))));
  // browse_table: the page of the grid, the same way.
  ASSERT_EQ(as_owner("CREATE TABLE public.items (id int PRIMARY KEY, t text);"
                     "INSERT INTO public.items VALUES (1, E'a\\tb \"c\"'), (2, NULL), (3, 'é😀')"),
            "");
  const Json input = {{"whereClause", nullptr}, {"orderBy", "id"}, {"limit", 2}, {"offset", 0}};
  auto page = call("browse_table", {{"sessionId", sid},
                                    {"database", scratch->name()},
                                    {"schema", "public"},
                                    {"table", "items"},
                                    {"input", input},
                                    {"executionId", nullptr}});
  ASSERT_TRUE(page.first) << page.second;
  auto tree = run_sync(browse_table(
      *state, {sid, scratch->name(), "public", "items", read_json(input, Tag<BrowseInput>{}), std::nullopt}));
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(written(tree.value()), json::dump_text(Json(tree.value())));
  EXPECT_EQ(without_timings(page.second), without_timings(json::dump_text(Json(tree.value()))));
  EXPECT_NE(page.second.find(R"("hasMore":true)"), std::string::npos);
  // Failures stay plain texts.
  auto failed = call(
      "run_sql",
      {{"sessionId", "nope"}, {"database", scratch->name()}, {"tabId", "t1"}, {"sql", "SELECT 1"}, {"rowLimit", 1000}});
  EXPECT_FALSE(failed.first);
  EXPECT_EQ(failed.second.front(), '"');
}

TEST(AnswerRows, HandBuiltResultsWriteAsTheTreeDoes) {
  // Rows kept in a driver result and rows copied out of one, with values the server never sends to a
  // UTF-8 client (it checks what it sends, even from a SQL_ASCII database).
  const std::vector<std::optional<std::string>> values = {
      "plain", std::nullopt, "", "\x80\xC3", "\xE2\x82", std::string("nul\0inside", 10), "\"\\\n"};
  PGresult* made = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
  std::vector<PGresAttDesc> columns(2, PGresAttDesc{const_cast<char*>("c"), 0, 0, 0, 25, -1, -1});
  ASSERT_TRUE(PQsetResultAttrs(made, 2, columns.data()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (int c = 0; c < 2; ++c) {
      const auto& v = values[(i + static_cast<std::size_t>(c)) % values.size()];
      ASSERT_TRUE(PQsetvalue(made, static_cast<int>(i), c, v ? const_cast<char*>(v->data()) : nullptr,
                             v ? static_cast<int>(v->size()) : -1));
    }
  }
  std::shared_ptr<const pg_result> kept(made, PQclear);
  ResultRows rows;
  rows.keep(kept, 4);
  for (int i = 4; i < PQntuples(made); ++i) rows.copy(made, i);
  std::string text;
  write_rows(text, rows);
  Json tree = Json::object();
  serialize_rows_field(tree, rows);
  EXPECT_EQ(text, json::dump_text(tree["rows"]));
}

}  // namespace
}  // namespace pelmora
