#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "logging/panic.hpp"
#include "pg/run/run_fixture.hpp"
#include "pg/run/runner.hpp"
#include "pg/run/split_statements.hpp"
#include "pg/run/type_names.hpp"

namespace pelmora {
namespace {

using json::Json;
using testing::must_env;
using testing::run_sync;

Json parse(const char* text) { return Json::parse(text); }

// One result with the members a test does not look at filled in as a plain success.
Json result(std::uint64_t index, std::uint64_t start, std::uint64_t end, const char* command, Json columns, Json rows,
            std::uint64_t row_count, bool truncated = false, Json error = nullptr) {
  Json r = Json::object();
  r["index"] = index;
  r["start"] = start;
  r["end"] = end;
  r["command"] = command;
  r["returnsRows"] = !columns.empty();
  r["columns"] = std::move(columns);
  r["rows"] = std::move(rows);
  r["rowCount"] = row_count;
  r["truncated"] = truncated;
  r["elapsedMs"] = 0;
  r["error"] = std::move(error);
  return r;
}
Json answer(Json results, const char* transaction, Json notices = Json::array()) {
  Json a = Json::object();
  a["results"] = std::move(results);
  a["notices"] = std::move(notices);
  a["transaction"] = transaction;
  a["elapsedMs"] = 0;
  return a;
}
Json error(const char* message, const char* code, Json position = nullptr) {
  Json e = Json::object();
  e["message"] = message;
  e["code"] = code;
  e["detail"] = nullptr;
  e["hint"] = nullptr;
  e["position"] = std::move(position);
  e["severity"] = "ERROR";
  return e;
}
Json int_column(const char* name) { return Json::array({{{"name", name}, {"typeName", "integer"}, {"typeOid", 23}}}); }

TEST(RunSqlOptions, RowLimitIsClampedAndTypeNamesAreTheStandardOnes) {
  EXPECT_EQ(clamp_row_limit(std::nullopt), 1000u);
  EXPECT_EQ(clamp_row_limit(0), 1u);
  EXPECT_EQ(clamp_row_limit(250000), 100000u);
  EXPECT_EQ(clamp_row_limit(77), 77u);
  const std::pair<const char*, const char*> names[] = {
      {"int4", "integer"},
      {"_int4", "integer[]"},
      {"timestamptz", "timestamp with time zone"},
      {"_timestamptz", "timestamp with time zone[]"},
      {"_time", "time[]"},
      {"_timetz", "timetz[]"},
      {"time", "time without time zone"},
      {"bpchar", "character"},
      {"numeric", "numeric"},
      {"_jsonb", "jsonb[]"},
      {"_", "_"},
  };
  for (const auto& [server, shown] : names) EXPECT_EQ(sql_type_name(server), shown) << server;
}

using RunSql = testing::ConsoleFixture;

TEST_F(RunSql, BuiltInTypeTableAgreesWithTheServer) {
  connect(testing::pg_profile());
  for (std::uint32_t oid = 1; oid < 10000; ++oid) {
    auto name = builtin_type_name(oid);
    if (!name) continue;
    EXPECT_EQ(scalar(fmt::format("SELECT typname FROM pg_type WHERE oid = {}", oid)), *name) << oid;
  }
}

TEST_F(RunSql, StatementsRunThroughTheCursorAndAnswerGoldenJson) {
  connect(testing::pg_profile());
  EXPECT_EQ(run_json("SELECT 1 AS one; SELECT 'é' AS t, NULL::int AS n"),
            answer(Json::array({result(0, 0, 15, "SELECT", int_column("one"), parse(R"([["1"]])"), 1),
                                result(1, 17, 48, "SELECT", parse(R"([{"name":"t","typeName":"text","typeOid":25},
                                                 {"name":"n","typeName":"integer","typeOid":23}])"),
                                       parse(R"([["é",null]])"), 1)}),
                   "idle"));
  // Empty text and comments only: nothing runs, the state is still probed.
  EXPECT_EQ(run_json(""), answer(Json::array(), "idle"));
  EXPECT_EQ(run_json("-- nothing\n/* at all */"), answer(Json::array(), "idle"));
}

TEST_F(RunSql, CaretPicksOneStatementCountingUtf16Units) {
  connect(testing::pg_profile());
  // "SELECT '😀😀😀😀'" is 17 UTF-16 units (13 characters, 25 bytes); "SELECT 2" starts at unit 19.
  const std::string sql = "SELECT '😀😀😀😀'; SELECT 2;\n\nSELECT 3";
  struct Case {
    std::optional<std::uint64_t> caret;
    std::vector<std::string> values;
  } cases[] = {
      {std::nullopt, {"😀😀😀😀", "2", "3"}},
      {0, {"😀😀😀😀"}},
      {16, {"😀😀😀😀"}},  // inside the emoji; as characters it would be inside "SELECT 2"
      {18, {"😀😀😀😀"}},  // between statements: the last one that ended before the caret
      {21, {"2"}},
      {27, {"2"}},    // at the end of the statement
      {1000, {"3"}},  // past the end: the last statement
  };
  for (const auto& c : cases) {
    auto r = run(sql, c.caret);
    ASSERT_TRUE(r.ok());
    std::vector<std::string> values;
    for (const auto& s : r->results) values.push_back(s.rows.row(0).at(0).value_or("NULL"));
    EXPECT_EQ(values, c.values) << (c.caret ? *c.caret : 0);
    EXPECT_EQ(r->results.front().index, 0u);
  }
  auto second = run(sql, 21);
  EXPECT_EQ(second->results[0].start, 19u);
  EXPECT_EQ(second->results[0].end, 27u);
  auto third = run(sql, std::nullopt);
  EXPECT_EQ(third->results[2].start, 30u);
}

TEST_F(RunSql, ErrorsCarryTheirPositionInUtf16UnitsAndEndTheRun) {
  connect(testing::pg_profile());
  // The position counts from the start of the statement's own text, after the emoji in UTF-16 units.
  EXPECT_EQ(run_json("SELECT 1;\nSELECT '😀', nosuch FROM (VALUES (1)) v(x);\nSELECT 3"),
            answer(Json::array({result(0, 0, 8, "SELECT", int_column("?column?"), parse(R"([["1"]])"), 1),
                                result(1, 10, 52, "SELECT", Json::array(), Json::array(), 0, false,
                                       error("column \"nosuch\" does not exist", "42703", 14))}),
                   "idle"));
  // A failure after the cursor was declared: the wrapping is rolled back, the connection idle.
  EXPECT_EQ(run_json("SELECT 1/0 AS x"), answer(Json::array({result(0, 0, 15, "SELECT", int_column("x"), Json::array(),
                                                                    0, false, error("division by zero", "22012"))}),
                                                "idle"));
  // A syntax error fails to prepare, then by the plain path with its position.
  auto syntax = run_json("SELEC 1");
  EXPECT_EQ(syntax["results"][0]["error"], error("syntax error at or near \"SELEC\"", "42601", 1));
  EXPECT_EQ(syntax["transaction"], "idle");
}

// Every way a statement can end, on an idle tab and inside the user's own block: the state the answer
// reports (asked together with the statement's own work where it can be) is the tab's real state, and
// the user's block ends exactly as it would had the statement run in it directly.
TEST_F(RunSql, TransactionStateAfterEachOutcomeIsTheTabsOwn) {
  connect(testing::pg_profile());
  struct Case {
    const char* sql;
    const char* code;  // of the last result's error; none: every statement succeeded
    Json position;
    std::size_t results;
    const char* idle_after;
    const char* in_block_after;
  } cases[] = {
      {"SELECT 1 AS x", nullptr, nullptr, 1, "idle", "active"},
      {"SELECT 1 AS x;\nSELECT 2 AS y", nullptr, nullptr, 2, "idle", "active"},
      // fails behind the declared cursor, as the last statement and before another one
      {"SELECT 1/0", "22012", nullptr, 1, "idle", "failed"},
      {"SELECT 1/0;\nSELECT 2", "22012", nullptr, 1, "idle", "failed"},
      {"SELECT 1;\nSELECT 1/0", "22012", nullptr, 2, "idle", "failed"},
      // fails to prepare: the plain path reports the statement's own error with its own position
      {"SELECT nosuch", "42703", 8, 1, "idle", "failed"},
      // prepares, but DECLARE refuses it: the wrapping is undone and the plain path reports
      {"SELECT $1", "42P02", 8, 1, "idle", "failed"},
      // a statement without rows between fetches
      {"SELECT 1;\nDO $$BEGIN END$$;\nSELECT 2", nullptr, nullptr, 3, "idle", "active"},
  };
  for (bool in_block : {false, true}) {
    for (const auto& c : cases) {
      const std::string label = fmt::format("{} ({})", c.sql, in_block ? "in a block" : "idle");
      if (in_block) ASSERT_EQ(run_json("BEGIN")["transaction"], "active");
      auto j = run_json(c.sql);
      ASSERT_TRUE(j.is_object()) << label << ": " << j.dump();
      EXPECT_EQ(j["results"].size(), c.results) << label;
      const auto& last = j["results"].back();
      if (c.code == nullptr) {
        for (const auto& r : j["results"]) EXPECT_EQ(r["error"], nullptr) << label;
      } else {
        EXPECT_EQ(last["error"]["code"], c.code) << label;
        EXPECT_EQ(last["error"]["position"], c.position) << label;
      }
      EXPECT_EQ(j["notices"], Json::array()) << label;
      const char* expected = in_block ? c.in_block_after : c.idle_after;
      EXPECT_EQ(j["transaction"], expected) << label;
      EXPECT_EQ(tx(), expected) << label;
      if (in_block) EXPECT_EQ(run_json("ROLLBACK")["transaction"], "idle") << label;
    }
  }
}

TEST_F(RunSql, RowValuesAreTheSameThroughTheCursorAndThePlainPath) {
  connect(testing::pg_profile());
  scalar("DROP TABLE IF EXISTS pelmora_values; CREATE TABLE pelmora_values (a text, b text, c text); SELECT 1");
  const Json rows = parse(R"([[null,"","é😀"],["x",null,"y"]])");
  // Fetched through the cursor (the rows stay in the driver's result) and streamed by the plain path
  // (copied row by row): the same values, NULL and the empty text apart.
  auto fetched = run_json("SELECT * FROM (VALUES (NULL::text, ''::text, 'é😀'::text), ('x', NULL, 'y')) v(a, b, c)");
  EXPECT_EQ(fetched["results"][0]["rows"], rows);
  auto streamed = run_json("INSERT INTO pelmora_values VALUES (NULL, '', 'é😀'), ('x', NULL, 'y') RETURNING a, b, c");
  EXPECT_EQ(streamed["results"][0]["rows"], rows);
  auto limited = run("SELECT a, b, c FROM pelmora_values ORDER BY a NULLS FIRST", std::nullopt, 1);
  ASSERT_TRUE(limited.ok());
  EXPECT_EQ(limited->results[0].rows.size(), 1u);
  EXPECT_EQ(limited->results[0].rows.row(0), (ResultRow{std::nullopt, std::string(), std::string("é😀")}));
  EXPECT_TRUE(limited->results[0].truncated);
  scalar("DROP TABLE pelmora_values");
}

TEST_F(RunSql, RowLimitFetchesOneRowMoreThanItKeeps) {
  connect(testing::pg_profile());
  ASSERT_EQ(scalar("DROP SEQUENCE IF EXISTS pelmora_fetch_count; CREATE SEQUENCE pelmora_fetch_count; SELECT 1"), "1");
  // Each row the server produces takes a number; sequences are not rolled back.
  auto r = run("SELECT g, nextval('pelmora_fetch_count') FROM generate_series(1, 5000) g", std::nullopt, 1000);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->results[0].rows.size(), 1000u);
  EXPECT_TRUE(r->results[0].truncated);
  EXPECT_EQ(r->results[0].row_count, 1000u);
  EXPECT_EQ(r->results[0].rows.value(999, 0), "1000");
  EXPECT_EQ(scalar("SELECT last_value FROM pelmora_fetch_count"), "1001");
  // Exactly at the limit: not truncated.
  auto exact = run("SELECT g FROM generate_series(1, 3) g", std::nullopt, 3);
  EXPECT_FALSE(exact->results[0].truncated);
  EXPECT_EQ(exact->results[0].row_count, 3u);
  // A limit of 0 keeps one row.
  auto zero = run("SELECT g FROM generate_series(1, 3) g", std::nullopt, 0);
  EXPECT_EQ(zero->results[0].rows.size(), 1u);
  scalar("DROP SEQUENCE pelmora_fetch_count");
}

TEST_F(RunSql, PlainPathStreamsRowsAndCountsAllOfThem) {
  connect(testing::pg_profile());
  scalar("DROP TABLE IF EXISTS pelmora_plain; CREATE TABLE pelmora_plain (id int, t text); SELECT 1");
  // INSERT ... RETURNING runs as written: rows are kept up to the limit, the count is the command's.
  EXPECT_EQ(run_json("INSERT INTO pelmora_plain SELECT g, 'r' || g FROM generate_series(1, 5) g RETURNING id, t",
                     std::nullopt, 3),
            answer(Json::array({result(0, 0, 89, "INSERT", parse(R"([{"name":"id","typeName":"integer","typeOid":23},
                                                 {"name":"t","typeName":"text","typeOid":25}])"),
                                       parse(R"([["1","r1"],["2","r2"],["3","r3"]])"), 5, true)}),
                   "idle"));
  EXPECT_EQ(scalar("SELECT count(*) FROM pelmora_plain"), "5");
  // A statement without rows, and SELECT INTO, which cannot go through a cursor.
  auto into = run_json("SELECT * INTO TEMP pelmora_copy FROM pelmora_plain");
  EXPECT_EQ(into["results"][0]["returnsRows"], false);
  EXPECT_EQ(into["results"][0]["rowCount"], 5);
  EXPECT_EQ(into["results"][0]["error"], nullptr);
  scalar("DROP TABLE pelmora_plain");
}

TEST_F(RunSql, NoticesAndColumnTypes) {
  connect(testing::pg_profile());
  auto j = run_json(
      "DO $$BEGIN RAISE NOTICE 'hello' USING DETAIL = 'd', HINT = 'h'; RAISE WARNING 'careful'; END$$;\n"
      "SELECT 1::int4 a, ARRAY[now()] b, ARRAY['10:00'::time] c, 'x'::varchar d, 'int4'::regtype e");
  EXPECT_EQ(j["notices"], parse(R"([{"severity":"NOTICE","message":"hello","detail":"d","hint":"h"},
                                    {"severity":"WARNING","message":"careful","detail":null,"hint":null}])"));
  EXPECT_EQ(j["results"][0]["command"], "DO");
  EXPECT_EQ(j["results"][0]["returnsRows"], false);
  std::vector<std::string> types;
  for (const auto& c : j["results"][1]["columns"]) types.push_back(c["typeName"]);
  EXPECT_EQ(types, (std::vector<std::string>{"integer", "timestamp with time zone[]", "time[]", "character varying",
                                             "regtype"}));
  // Notices are taken once.
  EXPECT_EQ(run_json("SELECT 1")["notices"], Json::array());
}

TEST_F(RunSql, CopyToTheClientIsRefusedWithoutReachingTheServer) {
  connect(testing::pg_profile());
  for (const char* sql :
       {"COPY pg_class FROM STDIN", "/* /* nested */ still */ COPY pg_class FROM STDIN", "copy (select 1) to stdout"}) {
    auto j = run_json(fmt::format("{};\nSELECT 2", sql));
    ASSERT_EQ(j["results"].size(), 1u) << sql;
    EXPECT_EQ(j["results"][0]["error"]["message"], kCopyRefusal) << sql;
    EXPECT_EQ(j["results"][0]["error"]["code"], nullptr);
  }
  EXPECT_EQ(run_json("SELECT 2")["results"][0]["rows"], parse(R"([["2"]])"));
}

TEST_F(RunSql, ManualTransactionsKeepTheUsersBlock) {
  connect(testing::pg_profile());
  scalar("DROP TABLE IF EXISTS pelmora_tx; CREATE TABLE pelmora_tx (id int); SELECT 1");
  EXPECT_EQ(tx(), "idle");  // a tab that never ran anything
  EXPECT_EQ(run_json("BEGIN"),
            answer(Json::array({result(0, 0, 5, "BEGIN", Json::array(), Json::array(), 0)}), "active"));
  EXPECT_EQ(tx(), "active");
  EXPECT_TRUE(run("INSERT INTO pelmora_tx VALUES (1)").ok());
  // Fetched inside a savepoint: the user's transaction sees its own row and stays open.
  auto inside = run_json("SELECT count(*)::int AS n FROM pelmora_tx");
  EXPECT_EQ(inside["results"][0]["rows"], parse(R"([["1"]])"));
  EXPECT_EQ(inside["transaction"], "active");
  EXPECT_EQ(inside["notices"], Json::array());
  EXPECT_EQ(scalar("SELECT count(*) FROM pelmora_tx"), "0") << "the fetch committed the user's transaction";
  // A failure behind the declared cursor aborts the user's block, as it would have run directly.
  auto failed = run_json("SELECT 1/0");
  EXPECT_EQ(failed["results"][0]["error"]["code"], "22012");
  EXPECT_EQ(failed["transaction"], "failed");
  EXPECT_EQ(tx(), "failed");
  auto aborted = run_json("SELECT 1");
  EXPECT_EQ(aborted["results"][0]["error"]["code"], "25P02");
  EXPECT_EQ(aborted["transaction"], "failed");
  EXPECT_EQ(run_json("ROLLBACK")["transaction"], "idle");
  EXPECT_EQ(tx(), "idle");
  EXPECT_EQ(scalar("SELECT count(*) FROM pelmora_tx"), "0");
  // BEGIN, a write, a fetch and COMMIT in one run.
  auto committed = run_json("BEGIN; INSERT INTO pelmora_tx VALUES (2); SELECT id FROM pelmora_tx; COMMIT");
  EXPECT_EQ(committed["results"].size(), 4u);
  EXPECT_EQ(committed["results"][2]["rows"], parse(R"([["2"]])"));
  EXPECT_EQ(committed["transaction"], "idle");
  EXPECT_EQ(committed["notices"], Json::array());
  EXPECT_EQ(scalar("SELECT count(*) FROM pelmora_tx"), "1");
  scalar("DROP TABLE pelmora_tx");
}

TEST_F(RunSql, AProbeThatCannotTellTheStateNeverCommitsTheUsersBlock) {
  connect(testing::pg_profile());
  scalar("DROP TABLE IF EXISTS pelmora_unknown; SELECT 1");
  ASSERT_EQ(run_json("BEGIN")["transaction"], "active");
  // Inside the block, a now() of the user's own comes first on the search path and answers NULL: the
  // state probe then tells nothing.
  ASSERT_TRUE(run("CREATE TABLE pelmora_unknown (id int); SET LOCAL search_path = public, pg_catalog; "
                  "CREATE FUNCTION public.now() RETURNS timestamptz LANGUAGE sql AS 'SELECT NULL::timestamptz'")
                  .ok());
  auto fetched = run_json("SELECT count(*)::int AS n FROM pelmora_unknown");
  EXPECT_EQ(fetched["results"][0]["rows"], parse(R"([["0"]])"));
  EXPECT_EQ(fetched["transaction"], "unknown");
  EXPECT_EQ(scalar("SELECT to_regclass('public.pelmora_unknown') IS NULL"), "t")
      << "the fetch committed the user's transaction";
  run_json("ROLLBACK");
  EXPECT_EQ(scalar("SELECT to_regclass('public.pelmora_unknown') IS NULL"), "t");
}

TEST_F(RunSql, ReleaseTabEndsItsConnectionAndItsTransaction) {
  connect(testing::pg_profile());
  auto pid = run("SELECT pg_backend_pid()")->results[0].rows.row(0).at(0);
  EXPECT_TRUE(run("BEGIN").ok());
  EXPECT_EQ(tx(), "active");
  EXPECT_TRUE(run_sync(release_tab(*state, {"s1", "t1"})).ok());
  EXPECT_TRUE(run_sync(release_tab(*state, {"s1", "t1"})).ok());  // twice: still fine
  EXPECT_EQ(tx(), "idle");
  auto again = run_json("SELECT pg_backend_pid()");
  EXPECT_NE(again["results"][0]["rows"][0][0], *pid);
  EXPECT_EQ(again["transaction"], "idle");
  EXPECT_TRUE(run_sync(release_tab(*state, {"s1", "never-used"})).ok());
}

TEST_F(RunSql, UnknownSessionsAreNotConnected) {
  EXPECT_EQ(run_json("SELECT 1"), "session s1 is not connected");
  EXPECT_EQ(tx(), "session s1 is not connected");
  EXPECT_EQ(run_sync(release_tab(*state, {"s1", "t1"})).error().display(), "session s1 is not connected");
  EXPECT_EQ(run_sync(explain_sql(*state, {"s1", db, "t1", "SELECT 1", false, std::nullopt})).error().display(),
            "session s1 is not connected");
}

// Cancels the run once it is registered and has had a moment to reach the server. Opening the tab's
// connection (through a tunnel, in a sanitizer build) can take longer than any fixed pause.
std::thread cancel_soon(AppState& state, std::string id) {
  return std::thread([&state, id] {
    while (!state.running_operations.find(id)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    (void)run_sync(cancel_query(state, {id}));
  });
}

class RunSqlCancel : public testing::ConsoleFixture {
 protected:
  // The fetch cancelled as the run's last statement (the state probe travels with it) and with a
  // statement after it.
  void cancel_leaves_the_tab_idle() {
    for (const char* sql : {"SELECT pg_sleep(30)", "SELECT pg_sleep(30);\nSELECT 2"}) {
      auto canceller = cancel_soon(*state, "e1");
      const auto started = std::chrono::steady_clock::now();
      auto r = run(sql, std::nullopt, std::nullopt, "t1", "e1");
      canceller.join();
      ASSERT_FALSE(r.ok()) << sql;
      EXPECT_EQ(r.error().display(), "cancelled") << sql;
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
      EXPECT_EQ(state->running_operations.size(), 0u);
      // The runner's own BEGIN was rolled back before anything else reached the connection.
      EXPECT_EQ(tx(), "idle") << sql;
      EXPECT_EQ(run_json("SELECT 5")["results"][0]["rows"], parse(R"([["5"]])")) << sql;
    }
  }
};

TEST_F(RunSqlCancel, CancelAnswersCancelledAndTheTabIsIdleAfterwards) {
  connect(testing::pg_profile());
  cancel_leaves_the_tab_idle();
  // Inside the user's own block the block stays aborted.
  EXPECT_TRUE(run("BEGIN").ok());
  auto canceller = cancel_soon(*state, "e2");
  auto r = run("SELECT pg_sleep(30)", std::nullopt, std::nullopt, "t1", "e2");
  canceller.join();
  EXPECT_EQ(r.ok() ? std::string("answered") : r.error().display(), "cancelled");
  EXPECT_EQ(tx(), "failed");
  EXPECT_TRUE(run("ROLLBACK").ok());
  // Without an execution id nothing is registered: a cancel finds nothing.
  (void)run_sync(cancel_query(*state, {"e3"}));
  EXPECT_EQ(run_json("SELECT 6")["results"][0]["rows"], parse(R"([["6"]])"));
}

TEST_F(RunSqlCancel, AStatementTimeOutIsAFailedStatementNotACancel) {
  auto p = testing::pg_profile();
  p.advanced.statement_timeout_ms = 200;
  connect(p);
  auto r = run("SELECT pg_sleep(5)", std::nullopt, std::nullopt, "t1", "e1");
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->results[0].error->code, "57014");
  EXPECT_EQ(r->transaction, TransactionState::Idle);
  EXPECT_EQ(state->running_operations.size(), 0u);
}

TEST_F(RunSqlCancel, CancelThroughAnSshTunnel) {
  if (!testing::test_env("PELMORA_TEST_SSH_PORT")) GTEST_SKIP() << "sshd peer not configured";
  ASSERT_TRUE(store->set("p1", SecretKind::SshPassword, must_env("PELMORA_TEST_SSH_PASSWORD")).ok());
  auto p = testing::pg_profile();
  SshTunnelOptions t;
  t.enabled = true;
  t.host = must_env("PELMORA_TEST_SSH_HOST");
  t.port = static_cast<std::uint16_t>(std::stoi(must_env("PELMORA_TEST_SSH_PORT")));
  t.username = must_env("PELMORA_TEST_SSH_USER");
  t.auth_method = SshAuthMethod::Password;
  p.ssh_tunnel = t;
  connect(p);
  cancel_leaves_the_tab_idle();
}

TEST_F(RunSql, ExplainPlansAndAnalyzeChangesNothing) {
  connect(testing::pg_profile());
  scalar(
      "DROP TABLE IF EXISTS pelmora_explain; CREATE TABLE pelmora_explain (id int); "
      "INSERT INTO pelmora_explain VALUES (1), (2); SELECT 1");
  auto plain = run_sync(explain_sql(*state, {"s1", db, "t1", "SELECT * FROM pelmora_explain;", false, std::nullopt}));
  ASSERT_TRUE(plain.ok()) << plain.error().display();
  Json pj = plain.value();
  EXPECT_EQ(pj["analyzed"], false);
  EXPECT_EQ(pj["plan"][0]["Plan"]["Node Type"], "Seq Scan");
  EXPECT_FALSE(pj["plan"][0]["Plan"].contains("Actual Rows"));

  for (const char* sql : {"INSERT INTO pelmora_explain VALUES (3)", "DELETE FROM pelmora_explain -- all of it"}) {
    auto analyzed = run_sync(explain_sql(*state, {"s1", db, "t1", sql, true, std::string("x1")}));
    ASSERT_TRUE(analyzed.ok()) << analyzed.error().display();
    Json aj = analyzed.value();
    EXPECT_EQ(aj["analyzed"], true);
    EXPECT_TRUE(aj["plan"][0]["Plan"].contains("Actual Rows")) << sql;
    EXPECT_EQ(scalar("SELECT count(*) FROM pelmora_explain"), "2") << sql;
  }
  EXPECT_EQ(state->running_operations.size(), 0u);
  // The explain connection is left outside any transaction.
  auto session = run_sync(get_session(state->sessions, "s1")).value();
  auto explain_tab = run_sync(existing_tab_client(*session, "explain:t1"));
  ASSERT_TRUE(explain_tab);
  EXPECT_EQ(run_sync(probe_transaction_state(*explain_tab->client)), TransactionState::Idle);

  for (const char* sql : {"SELECT 1; SELECT 2", "", "-- only a comment"})
    EXPECT_EQ(run_sync(explain_sql(*state, {"s1", db, "t1", sql, false, std::nullopt})).error().display(),
              "invalid input: Explain takes exactly one statement.")
        << sql;
  auto failing =
      run_sync(explain_sql(*state, {"s1", db, "t1", "SELECT nosuch FROM pelmora_explain", true, std::nullopt}));
  EXPECT_EQ(failing.error().display(), "column \"nosuch\" does not exist");
  EXPECT_TRUE(run_sync(explain_sql(*state, {"s1", db, "t1", "SELECT 1", true, std::nullopt})).ok());
  EXPECT_TRUE(run_sync(release_tab(*state, {"s1", "t1"})).ok());
  EXPECT_TRUE(run_sync(existing_tab_client(*session, "explain:t1"))) << "release_tab dropped the explain connection";
  scalar("DROP TABLE pelmora_explain");
}

// "begin" and "atomic" as column aliases make the splitter see a BEGIN ATOMIC body and one statement.
constexpr const char* kHiddenWrite = "SELECT 1 begin, 2 atomic; COMMIT; DELETE FROM pelmora_guarded";

TEST_F(RunSql, ExplainAnalyzeCannotBeTalkedIntoCommitting) {
  connect(testing::pg_profile());
  ASSERT_EQ(split_sql_text(kHiddenWrite).size(), 1u);
  scalar(
      "DROP TABLE IF EXISTS pelmora_guarded; CREATE TABLE pelmora_guarded (id int); "
      "INSERT INTO pelmora_guarded VALUES (1); SELECT 1");
  for (bool analyze : {true, false}) {
    auto r = run_sync(explain_sql(*state, {"s1", db, "t1", kHiddenWrite, analyze, std::nullopt}));
    EXPECT_EQ(r.ok() ? std::string("explained") : r.error().display(),
              "cannot insert multiple commands into a prepared statement");
    EXPECT_EQ(scalar("SELECT count(*) FROM pelmora_guarded"), "1");
  }
  scalar("DROP TABLE pelmora_guarded");
}

TEST_F(RunSql, ResultsOfAMillionRowsKeepMemoryFlat) {
  connect(testing::pg_profile());
  scalar(
      "DROP TABLE IF EXISTS pelmora_big; CREATE TABLE pelmora_big AS "
      "SELECT g AS id, md5(g::text) AS a, md5((g + 1)::text) AS b FROM generate_series(1, 1000000) g; SELECT 1");
  ASSERT_TRUE(testing::reset_peak_rss()) << "clear_refs not writable";
  // Through the cursor, and by the plain path (EXECUTE cannot go through a cursor), streamed row by row.
  for (const char* sql : {"SELECT * FROM pelmora_big",
                          "PREPARE pelmora_all AS SELECT * FROM pelmora_big;\n"
                          "EXECUTE pelmora_all"}) {
    const auto before = testing::rss_and_peak_kb().first;
    ASSERT_TRUE(testing::reset_peak_rss());
    auto r = run(sql, std::nullopt, 1000);
    ASSERT_TRUE(r.ok());
    const auto& last = r->results.back();
    EXPECT_EQ(last.error, std::nullopt);
    EXPECT_EQ(last.rows.size(), 1000u);
    EXPECT_TRUE(last.truncated);
    const auto peak = testing::rss_and_peak_kb().second;
    if (!testing::kSanitizerKeepsFreedMemory) {
      EXPECT_LE(peak - before, 20 * 1024) << sql << ": the peak grew by " << (peak - before) << " kB";
    }
  }
  auto executed = run("EXECUTE pelmora_all", std::nullopt, 10);
  EXPECT_EQ(executed->results[0].row_count, 1000000u);  // the command's own count
  scalar("DROP TABLE pelmora_big");
}

TEST_F(RunSql, ALargeAnswerIsWrittenOffTheConnectionsLoop) {
  // The answer's text is written where run_sql's task goes on after the run. A large one must not be
  // written on the connection's I/O loop, which other connections share: the task is back on a worker of
  // the run time by then, whether or not the run can be cancelled.
  connect(testing::pg_profile());
  for (const auto& execution : {std::optional<std::string>(), std::optional<std::string>("big")}) {
    RunSqlArgs a{"s1",         db,           "t1",     "SELECT repeat('x', 2000) AS x FROM generate_series(1, 1000)",
                 std::nullopt, std::nullopt, execution};
    std::string written_on;
    auto answered = [&]() -> Task<Result<RunSqlResult>> {
      auto answer = co_await run_sql(*state, std::move(a));
      written_on = current_thread_name();
      co_return answer;
    };
    auto r = run_sync(answered());
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->results.at(0).rows.size(), 1000u);
    EXPECT_EQ(written_on, "pelmora-worker") << "with an execution id: " << execution.has_value();
  }
  EXPECT_EQ(state->running_operations.size(), 0u);
}

class PoolerRun : public testing::ConsoleFixture {
 protected:
  void SetUp() override {
    ConsoleFixture::SetUp();
    if (IsSkipped()) return;
    if (!testing::test_env("PELMORA_TEST_PGBOUNCER_PORT")) GTEST_SKIP() << "pgbouncer peer not configured";
  }
  ConnectionProfile pooled(bool read_only) {
    auto p = testing::pg_profile();
    p.source.port = static_cast<std::uint16_t>(std::stoi(must_env("PELMORA_TEST_PGBOUNCER_PORT")));
    p.advanced.pooler_mode = true;
    p.advanced.read_only = read_only;
    return p;
  }
};

TEST_F(PoolerRun, EveryStatementRunsAsSentAndTheStateIsUnknown) {
  connect(pooled(false));
  EXPECT_EQ(
      run_json("SELECT 1 AS one"),
      answer(Json::array({result(0, 0, 15, "SELECT", parse(R"([{"name":"one","typeName":"unknown","typeOid":0}])"),
                                 parse(R"([["1"]])"), 1)}),
             "unknown"));
  EXPECT_EQ(tx(), "unknown");
}

// A transaction pooler the profile does not declare: each description and each fetch goes out as one
// message batch, so whatever server connection the pooler picks sees all of it.
TEST_F(PoolerRun, AnUndeclaredTransactionPoolerStillFetchesThroughTheCursor) {
  auto p = pooled(false);
  p.advanced.pooler_mode = false;
  connect(p);
  EXPECT_EQ(run_json("SELECT 1 AS one; SELECT 'x'::text AS t"),
            answer(Json::array({result(0, 0, 15, "SELECT", int_column("one"), parse(R"([["1"]])"), 1),
                                result(1, 17, 38, "SELECT", parse(R"([{"name":"t","typeName":"text","typeOid":25}])"),
                                       parse(R"([["x"]])"), 1)}),
                   "idle"));
  EXPECT_EQ(run_json("BEGIN")["transaction"], "active");
  auto inside = run_json("SELECT 2 AS two");
  EXPECT_EQ(inside["results"][0]["rows"], parse(R"([["2"]])"));
  EXPECT_EQ(inside["transaction"], "active");
  auto failed = run_json("SELECT nosuch");
  EXPECT_EQ(failed["results"][0]["error"]["code"], "42703");
  EXPECT_EQ(failed["transaction"], "failed");
  EXPECT_EQ(run_json("ROLLBACK")["transaction"], "idle");
  EXPECT_EQ(run_json("SELECT 3 AS three")["transaction"], "idle");
}

TEST_F(PoolerRun, ReadOnlyWrapHoldsAgainstHiddenCommitsAndTrailingComments) {
  connect(testing::pg_profile(), "direct");
  connect(pooled(true));
  ASSERT_EQ(scalar("DROP TABLE IF EXISTS pelmora_guarded; CREATE TABLE pelmora_guarded (id int); "
                   "INSERT INTO pelmora_guarded VALUES (1); SELECT 1",
                   "direct"),
            "1");
  for (const char* sql : {"BEGIN", "COMMIT", "SAVEPOINT x"}) {
    auto j = run_json(sql);
    EXPECT_EQ(j["results"][0]["error"]["message"], kPoolerTransactionRefusal) << sql;
  }
  auto hidden = run_json(kHiddenWrite);
  EXPECT_EQ(hidden["results"][0]["error"]["message"], "cannot insert multiple commands into a prepared statement");
  EXPECT_EQ(scalar("SELECT count(*) FROM pelmora_guarded", "direct"), "1");
  // A trailing line comment cannot swallow the end of the read-only transaction.
  auto commented = run_json("SELECT id FROM pelmora_guarded -- the end");
  EXPECT_EQ(commented["results"][0]["rows"], parse(R"([["1"]])"));
  EXPECT_EQ(commented["results"][0]["rowCount"], 1);
  EXPECT_EQ(commented["transaction"], "unknown");
  auto write = run_json("DELETE FROM pelmora_guarded");
  EXPECT_EQ(write["results"][0]["error"]["code"], "25006");
  EXPECT_EQ(run_json("SELECT 2")["notices"], Json::array()) << "a transaction was left open";
  EXPECT_EQ(scalar("SELECT count(*) FROM pelmora_guarded", "direct"), "1");
  scalar("DROP TABLE pelmora_guarded", "direct");
}

}  // namespace
}  // namespace pelmora
