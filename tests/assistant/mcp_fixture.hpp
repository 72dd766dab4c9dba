/*
 * Lets a test put tool calls straight into handle_mcp_request, without HTTP, and read back both
 * the answer and the steps reported to the app. SetUp builds the parts in the order they depend on
 * each other: session, database, application state holding the session as "s1", recording app,
 * assistant state and conversation "c1". call wraps its arguments in a tools/call message, and
 * steps reads what the recording app gathered. The state objects are new for each test while the
 * database is shared by the run, so tests may change policy and conversation but should leave the
 * tables alone.
 */
#pragma once
// The Assistant's dispatch against the PostgreSQL peer: a database of its own with a small fixture,
// a session registered in the application state, and one conversation on it.
#include <libpq-fe.h>

#include <fmt/format.h>

#include "assistant/assistant_fixture.hpp"
#include "assistant/mcp/dispatch.hpp"
#include "pg/pg_fixture.hpp"
#include "state/session_table.hpp"

namespace pelmora::testing {

inline constexpr const char* kAssistantDb = "pelmora_assistant";

// The rows follow from g: order 7 belongs to customer 1 + 7 % 2 = 2 and has amount 7, state paid
// and secret hush-7, while order 10 has a null state. Tests depend on that secret and on the 100
// rows. The drops come first because the database outlives a run.
inline constexpr const char* kAssistantFixtureSql = R"SQL(
DROP SCHEMA IF EXISTS sales CASCADE;
DROP TABLE IF EXISTS public.orders, public.customers, public.dblink_log, public.my_dblink, public.events CASCADE;
DROP VIEW IF EXISTS public.order_totals;
DROP TYPE IF EXISTS public.status;
CREATE TYPE public.status AS ENUM ('new', 'paid');
CREATE TABLE public.customers (id int PRIMARY KEY, name text NOT NULL UNIQUE);
CREATE TABLE public.orders (
  id int PRIMARY KEY,
  customer_id int REFERENCES public.customers (id),
  amount numeric NOT NULL DEFAULT 0 CHECK (amount >= 0),
  state public.status,
  secret text);
CREATE INDEX orders_amount ON public.orders (amount);
INSERT INTO public.customers VALUES (1, 'Ada'), (2, 'Grace');
INSERT INTO public.orders SELECT g, 1 + g % 2, g, CASE WHEN g % 10 = 0 THEN NULL ELSE 'paid' END::public.status, 'hush-' || g
  FROM generate_series(1, 100) g;
ANALYZE public.orders;
CREATE SCHEMA sales;
CREATE TABLE sales.orders (id int);
CREATE TABLE public.dblink_log (id int);
CREATE TABLE public.my_dblink (id int);
CREATE TABLE public.events (id int, at date) PARTITION BY RANGE (at);
CREATE TABLE public.events_2024 PARTITION OF public.events FOR VALUES FROM ('2024-01-01') TO ('2025-01-01');
CREATE VIEW public.order_totals AS SELECT customer_id, sum(amount) FROM public.orders GROUP BY 1;
)SQL";

struct ToolAnswer {
  std::string text;
  bool is_error = false;
};

class McpPg : public PgPeer {
 protected:
  void SetUp() override {
    PgPeer::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be checked here.
    if (IsSkipped()) return;
    session = open_ok(pg_profile());
    ASSERT_TRUE(session);
    prepare_database();
    app_state = std::make_shared<AppState>();
    run_sync(insert_session(app_state->sessions, "s1", session));
    app = std::make_shared<RecordingApp>();
    state = make_assistant_state(dir.path() / "assistant", app, app_state);
    // An open policy for c1; tests of refusals and approvals set their own.
    state->set_policy(AssistantPolicy{true, true, {}, {"c1"}});
    conversation = add_conversation(*state, "c1", "s1", kAssistantDb);
  }

  // The database is made once per server by the superuser over the server's socket (the test role
  // may not create databases) and owned by the test role; the fixture is rebuilt once per run.
  void prepare_database() {
    static bool prepared = false;
    if (prepared) return;
    auto& admin = first_client(*session);
    if (value(admin, fmt::format("SELECT 1 FROM pg_database WHERE datname = '{}'", kAssistantDb)) != "1") {
      const auto conninfo = fmt::format("host={} port={} user=postgres dbname=postgres",
                                        must_env("PELMORA_TEST_PG_SOCKET_DIR"), must_env("PELMORA_TEST_PG_PORT"));
      PGconn* super = PQconnectdb(conninfo.c_str());
      PGresult* r = PQexec(
          super, fmt::format("CREATE DATABASE {} OWNER {}", kAssistantDb, must_env("PELMORA_TEST_PG_USER")).c_str());
      // PQexec on a failed connection gives a null result, whose status is a fatal error, so this
      // one check covers connecting and creating.
      const bool made = PQresultStatus(r) == PGRES_COMMAND_OK;
      // Copied before PQfinish frees it. The assertion comes after both releases because it
      // returns from the function when it fails.
      const std::string why = PQerrorMessage(super);
      PQclear(r);
      PQfinish(super);
      ASSERT_TRUE(made) << why;
    }
    auto fixture = run_sync(connect_session(session->config, kAssistantDb));
    ASSERT_TRUE(fixture.ok()) << fixture.error().display();
    ASSERT_EQ(value(*fixture.value()->client, kAssistantFixtureSql), "no rows");
    // Set last, so the next test tries again after a failed preparation.
    prepared = true;
  }

  Json call_message(std::string_view tool, Json arguments) {
    Json params = Json::object();
    params["name"] = std::string(tool);
    params["arguments"] = std::move(arguments);
    Json m = Json::object();
    m["jsonrpc"] = "2.0";
    m["id"] = 7;
    m["method"] = "tools/call";
    m["params"] = std::move(params);
    return m;
  }
  // The message carries an id and so must be answered. Without a reply the test is marked failed
  // and an empty answer is returned.
  ToolAnswer call(std::string_view tool, Json arguments = Json::object()) {
    auto reply = run_sync(handle_mcp_request(call_message(tool, std::move(arguments)), state, conversation));
    EXPECT_TRUE(reply.has_value());
    if (!reply) return {};
    const auto& result = (*reply)["result"];
    return {result["content"][0]["text"].get<std::string>(), result["isError"].get<bool>()};
  }
  // The steps of the calls so far, as "state|label|meta|out" lines.
  std::vector<std::string> steps() {
    std::vector<std::string> out;
    for (const auto& e : app->events("assistant-step"))
      out.push_back(fmt::format("{}|{}|{}|{}", e.payload["state"].get<std::string>(),
                                e.payload["label"].get<std::string>(), e.payload["meta"].get<std::string>(),
                                e.payload["out"].get<std::string>()));
    return out;
  }
  std::shared_ptr<TabClient> assistant_client() { return run_sync(state->host.session_client("s1", kAssistantDb)); }

  std::shared_ptr<Session> session;
  std::shared_ptr<AppState> app_state;
  std::shared_ptr<RecordingApp> app;
  std::shared_ptr<AssistantState> state;
  std::shared_ptr<Conversation> conversation;
};

}  // namespace pelmora::testing
