// JSON-RPC dispatch: the four methods, malformed messages, and the sharing policy and approvals
// against each tool, with PostgreSQL 15 behind the tools that run.
#include <future>

#include "assistant/conversations.hpp"
#include "assistant/mcp_fixture.hpp"

namespace pelmora::testing {
namespace {

Json message(std::string_view text) { return Json::parse(text); }

class McpDispatch : public McpPg {
 protected:
  // Takes raw text so that messages which are no valid request, such as a bare 5, can be sent too.
  // No value means the dispatcher gives no answer.
  std::optional<Json> send(std::string_view text) {
    return run_sync(handle_mcp_request(message(text), state, conversation));
  }
};

TEST_F(McpDispatch, AnswersTheFourMethodsAndRefusesTheRest) {
  struct Case {
    std::string request, reply;  // reply "" for none
  };
  // For objects, the presence of the id key decides whether there is an answer. Without it there
  // is none, even when the method is missing as well, while an id of null still counts as a
  // request. A missing jsonrpc member is accepted, and a message that isn't an object is answered
  // with id null. Replies are compared as dumped text, so key order counts.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"query","arguments":{"sql":"select 1"}}})", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0"})", ""},
      {R"(5)", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"id":"x","method":3})", R"({"jsonrpc":"2.0","id":"x","error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"id":2,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: resources/list"}})"},
      {R"({"id":3,"method":"tools/call","params":[]})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Missing tool name"}})"},
      {R"({"id":4,"method":"tools/call","params":{"name":"drop_table"}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"Unknown tool: drop_table"}})"},
      {R"({"id":5,"method":"initialize","params":{"protocolVersion":""}})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto reply = send(c.request);
    // An empty reply has two meanings here. For initialize it says that the answer is checked
    // further down, so neither branch runs; for the others it says that there must be none.
    if (c.reply.empty() && c.request.find("initialize") == std::string::npos) {
      EXPECT_FALSE(reply.has_value()) << reply->dump();
    } else if (!c.reply.empty()) {
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->dump(), c.reply);
    }
  }
  EXPECT_TRUE(app->events("assistant-step").empty()) << "a notification ran a tool";

  struct Version {
    std::string params, version;
  };
  // A protocolVersion that is a string is given back unchanged, even when empty. The number
  // 20250618, or params of null, gets the default 2025-06-18.
  for (const auto& v : std::vector<Version>{{R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
                                            {R"({"protocolVersion":""})", ""},
                                            {R"({"protocolVersion":20250618})", "2025-06-18"},
                                            {"null", "2025-06-18"}}) {
    const auto reply = send(R"({"id":1,"method":"initialize","params":)" + v.params + "}");
    ASSERT_TRUE(reply);
    const auto& result = (*reply)["result"];
    EXPECT_EQ(result["protocolVersion"], v.version);
    EXPECT_EQ(result["capabilities"].dump(), R"({"tools":{}})");
    EXPECT_EQ(result["serverInfo"].dump(), R"({"name":"pelmora","version":"0.1.0"})");
    EXPECT_TRUE(result["instructions"].get<std::string>().starts_with("Read-only access to one PostgreSQL database"));
  }
}

TEST_F(McpDispatch, ListsTheSixToolsInOrder) {
  const auto reply = send(R"({"id":1,"method":"tools/list"})");
  ASSERT_TRUE(reply);
  const auto& tools = (*reply)["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) {
    names.push_back(t["name"]);
    EXPECT_EQ(t["annotations"].dump(), R"({"readOnlyHint":true,"destructiveHint":false,"openWorldHint":false})");
    std::vector<std::string> keys;
    // The expected order is not alphabetical, so Json has to keep keys in the order they were
    // added.
    for (const auto& [k, v] : t.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema", "annotations"}));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"list_tables", "describe_table", "explain", "count", "dry_run", "query"}));
  // The positions rely on the order of names checked above: 0 is list_tables, 3 is count and 5 is
  // query.
  EXPECT_FALSE(tools[0]["inputSchema"].contains("required"));
  EXPECT_EQ(tools[5]["inputSchema"]["properties"]["limit"].dump(),
            R"({"type":"integer","minimum":1,"maximum":50,"default":20})");
  EXPECT_EQ(tools[3]["inputSchema"]["required"].dump(), R"(["table"])");
}

TEST_F(McpDispatch, RowLimitOfQueryCalls) {
  struct Case {
    std::string arguments;
    std::uint64_t limit;
  };
  // Whole numbers are clamped to the range 1 to 50: -5 gives 1 and 500 gives 50. Text is trimmed
  // and read as a whole number with an optional sign, so " +9 " gives 9. Values that can't be read
  // this way, such as 2.5, true or "7x", fall back to 20. So do numbers that are too large:
  // 18446744073709551615 gives 20, not the cap of 50.
  for (const auto& c : std::vector<Case>{{"{}", 20},
                                         {R"({"limit":0})", 1},
                                         {R"({"limit":-5})", 1},
                                         {R"({"limit":500})", 50},
                                         {R"({"limit":"7"})", 7},
                                         {R"({"limit":" +9 "})", 9},
                                         {R"({"limit":"7x"})", 20},
                                         {R"({"limit":2.5})", 20},
                                         {R"({"limit":true})", 20},
                                         {R"({"limit":"-"})", 20},
                                         {R"({"limit":18446744073709551615})", 20},
                                         {R"({"limit":"99999999999999999999"})", 20}}) {
    EXPECT_EQ(limit_argument(Json::parse(c.arguments)), c.limit) << c.arguments;
  }
}

struct PolicyCase {
  std::string name;
  AssistantPolicy policy;
  std::string tool;
  std::string arguments;
  std::string answer;               // the whole text, or its start when it ends in "..."
  std::vector<std::string> states;  // the step states in order
};

TEST_F(McpDispatch, PolicyDecidesWhatEachToolMayDo) {
  // The fields are, in order: indexes and plans shared, row values shared, connections whose
  // values are shared even with that flag off, and connections shared at all. not_shared has c1 in
  // the third list but not in the fourth, so sharing values doesn't help a connection that isn't
  // shared itself.
  const AssistantPolicy everything{true, true, {}, {"c1"}};
  const AssistantPolicy no_indexes{false, true, {}, {"c1"}};
  const AssistantPolicy not_shared{true, true, {"c1"}, {"c2"}};
  const AssistantPolicy always_here{false, false, {"c1"}, {"c1"}};
  // A refusal or a missing argument gives a single step with no "run" before it; a tool that runs
  // gives "run" and then "ok". Without indexes explain is refused, while dry_run still works.
  const std::vector<PolicyCase> cases = {
      {"unshared list_tables",
       not_shared,
       "list_tables",
       "{}",
       "This connection isn't shared with the Assistant.",
       {"denied"}},
      {"unshared query",
       not_shared,
       "query",
       R"({"sql":"select 1"})",
       "This connection isn't shared with the Assistant.",
       {"denied"}},
      {"unshared describe",
       not_shared,
       "describe_table",
       R"({"table":"orders"})",
       "This connection isn't shared with the Assistant.",
       {"denied"}},
      {"explain without indexes",
       no_indexes,
       "explain",
       R"({"sql":"select 1"})",
       "Indexes and query plans aren't shared with the Assistant.",
       {"denied"}},
      {"dry_run without indexes",
       no_indexes,
       "dry_run",
       R"({"sql":"select 1 as a"})",
       "The query ran in ...",
       {"run", "ok"}},
      {"list_tables without indexes",
       no_indexes,
       "list_tables",
       R"({"schema":"sales"})",
       "1 relation:\nsales.orders (table)",
       {"run", "ok"}},
      {"count without a table", everything, "count", R"({"table":""})", "The table argument is required.", {"error"}},
      {"describe with arguments as array",
       everything,
       "describe_table",
       "[]",
       "The table argument is required.",
       {"error"}},
      {"query with values on",
       everything,
       "query",
       R"({"sql":"select 1 as a"})",
       "1 row (values as text...",
       {"run", "ok"}},
      {"query on an always-shared connection",
       always_here,
       "query",
       R"({"sql":"select 1 as a"})",
       "1 row (values as text...",
       {"run", "ok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app->clear();
    state->set_policy(c.policy);
    Json params = Json::object();
    params["name"] = c.tool;
    params["arguments"] = Json::parse(c.arguments);
    Json m = Json::object();
    m["id"] = 1;
    m["method"] = "tools/call";
    m["params"] = params;
    const auto reply = run_sync(handle_mcp_request(m, state, conversation));
    ASSERT_TRUE(reply);
    const auto text = (*reply)["result"]["content"][0]["text"].get<std::string>();
    // The three dots are cut off before comparing, so "The query ran in ..." matches whatever
    // duration follows.
    if (c.answer.ends_with("...")) EXPECT_TRUE(text.starts_with(c.answer.substr(0, c.answer.size() - 3))) << text;
    else EXPECT_EQ(text, c.answer);
    std::vector<std::string> states;
    for (const auto& e : app->events("assistant-step")) states.push_back(e.payload["state"]);
    EXPECT_EQ(states, c.states);
    EXPECT_TRUE(app->events("assistant-approval").empty());
  }
  // The step of a refused call and one without a table, as the panel gets them.
  state->set_policy(not_shared);
  app->clear();
  call("count", Json::parse(R"({"table":"orders"})"));
  EXPECT_EQ(
      steps(),
      (std::vector<std::string>{"denied|Counting rows in pelmora_assistant.orders|not shared with the Assistant|"}));
  state->set_policy(everything);
  app->clear();
  call("count");
  EXPECT_EQ(steps(), (std::vector<std::string>{"error|Couldn't count rows in pelmora_assistant|table is required|"}));
  // The conversation's own table stands in for a missing argument.
  conversation->table = "orders";
  // Both public and sales have a table named orders; the bare name must resolve to the one in
  // public, with its 100 rows.
  EXPECT_EQ(call("count").text, "100 rows in public.orders match.");
  conversation->table.reset();
}

TEST_F(McpDispatch, ErrorsThatCanQuoteRowValuesStayHiddenWhileValuesAreNotShared) {
  struct Case {
    std::string sql;
    bool values_shared;
    std::string expected;  // a part of the answer
    bool leaks;            // whether the secret may appear
  };
  // Casting the secret of order 7 to int fails, and PostgreSQL quotes hush-7 in the message. While
  // values aren't shared, the answer gives SQLSTATE 22P02 without that text. An error about a
  // missing column quotes no row value, so it may still name the column.
  const std::string leak = "SELECT (SELECT secret FROM orders WHERE id = 7)::int";
  for (const auto& c :
       std::vector<Case>{{leak, false, "SQLSTATE 22P02", false},
                         {leak, true, "invalid input syntax for type integer: \"hush-7\"", true},
                         {"select nosuch from orders", false, "column \"nosuch\" does not exist", false},
                         {"select 1/(id-id) from orders", false, "SQLSTATE 22012", false}}) {
    SCOPED_TRACE(c.sql);
    state->set_policy(AssistantPolicy{
        true, false, c.values_shared ? std::vector<std::string>{"c1"} : std::vector<std::string>{}, {"c1"}});
    for (const auto* tool : {"dry_run", "explain"}) {
      if (std::string(tool) == "explain" && c.sql != leak) continue;
      Json args = Json::object();
      args["sql"] = c.sql;
      const auto answer = call(tool, args);
      if (std::string(tool) == "explain") {
        // planning alone reads no row, so the plan comes back
        EXPECT_FALSE(answer.is_error) << answer.text;
        continue;
      }
      EXPECT_TRUE(answer.is_error);
      EXPECT_NE(answer.text.find(c.expected), std::string::npos) << answer.text;
      // Compared with leaks in both directions, so the shared case proves that the secret does
      // appear when allowed. The step sent to the panel follows the same rule as the answer.
      EXPECT_EQ(answer.text.find("hush-7") != std::string::npos, c.leaks) << answer.text;
      EXPECT_EQ(steps().back().find("hush-7") != std::string::npos, c.leaks);
    }
  }
}

// Runs a query call on a thread of its own, so the test can answer the approval meanwhile.
std::future<ToolAnswer> query_async(std::shared_ptr<AssistantState> state, std::shared_ptr<Conversation> c) {
  // launch::async is needed: a deferred call would not start before get(), and the test waits for
  // the approval ahead of that, so the approval would never come. The captured copies of both
  // shared pointers keep the objects alive while the thread runs.
  return std::async(std::launch::async, [state, c] {
    Json m = Json::parse(
        R"({"id":1,"method":"tools/call","params":{"name":"query","arguments":{"sql":"select 1 as a","limit":3}}})");
    const auto reply = run_sync(handle_mcp_request(m, state, c));
    return ToolAnswer{(*reply)["result"]["content"][0]["text"].get<std::string>(),
                      (*reply)["result"]["isError"].get<bool>()};
  });
}

TEST_F(McpDispatch, ApprovalsAnsweredRefusedAndClosed) {
  // The connection is shared but its row values are not, which is the state in which a query has
  // to ask.
  state->set_policy(AssistantPolicy{true, false, {}, {"c1"}});
  struct Case {
    std::optional<ApprovalChoice> choice;  // none: the conversation is stopped instead
    bool runs;
    std::string meta;
  };
  const std::string declined =
      "The user declined to share row values. Work from table and column names and types, or ask them.";
  // Always has to come last: it adds c1 to the policy, after which a query no longer asks and
  // there would be no approval to wait for. Stopping the conversation ends the call just as Deny
  // does, down to the step's text.
  for (const auto& c : std::vector<Case>{{ApprovalChoice::Deny, false, "denied by you"},
                                         {ApprovalChoice::Once, true, "allowed once"},
                                         {std::nullopt, false, "denied by you"},
                                         {ApprovalChoice::Always, true, "always allowed on Test connection"}}) {
    app->clear();
    auto pending = query_async(state, conversation);
    const auto approval = app->wait_for("assistant-approval");
    const auto& p = approval.payload;
    // These 18 characters are the opening brace, the quoted key and its colon, which fixes
    // agentSessionId as the first key.
    EXPECT_EQ(p.dump().substr(0, 18), "{\"agentSessionId\":");
    EXPECT_EQ(p["tool"], "query");
    EXPECT_EQ(p["database"], kAssistantDb);
    // A query call has no table argument, so the key is there with null. The limit of 3 is the one
    // query_async sends.
    EXPECT_EQ(p["table"], nullptr);
    EXPECT_EQ(p["limit"], 3);
    EXPECT_EQ(p["provider"], "Anthropic");
    const auto request_id = p["requestId"].get<std::string>();
    if (c.choice) {
      EXPECT_TRUE(state->answer(request_id, *c.choice).ok());
    } else {
      EXPECT_TRUE(run_sync(assistant_stop(state, conversation->agent_session_id)).ok());
      const auto closed = app->wait_for("assistant-approval-closed");
      EXPECT_EQ(closed.payload.dump(), fmt::format(R"({{"requestId":"{}"}})", request_id));
    }
    // The worker can finish now that its request was answered or closed; waiting for it any
    // earlier would block, as it would still be waiting for the choice.
    const auto answer = pending.get();
    EXPECT_EQ(answer.is_error, !c.runs);
    if (!c.runs) EXPECT_EQ(answer.text, declined);
    const auto last = app->events("assistant-step").back().payload;
    EXPECT_EQ(last["meta"], c.meta);
    // A request is answered once; a second answer, or one after a stop, finds nothing.
    EXPECT_EQ(state->answer(request_id, ApprovalChoice::Once).error().display(), "That request was already answered.");
  }
  // "always" put the connection into the policy once, and later calls no longer ask.
  EXPECT_EQ(state->policy_copy().values_connections, std::vector<std::string>{"c1"});
  app->clear();
  Json args = Json::object();
  args["sql"] = "select 1 as a";
  EXPECT_FALSE(call("query", args).is_error);
  EXPECT_TRUE(app->events("assistant-approval").empty());
  // A conversation that was closed is not asked for: its call is declined at once.
  state->set_policy(AssistantPolicy{true, false, {}, {"c1"}});
  {
    std::lock_guard lock(state->conversations_mutex);
    state->conversations.erase(conversation->agent_session_id);
  }
  // This call runs on the test's own thread, so nobody could answer if it did ask; the refusal has
  // to come without waiting.
  EXPECT_EQ(call("query", args).text, declined);
}

TEST_F(McpDispatch, AnswersAreCutForTheAgent) {
  Json args = Json::object();
  args["sql"] = "select repeat('x', 30000) as big";
  const auto answer = call("query", args);
  // The limit of 20480 bytes includes the ending, which takes 15: three for the ellipsis in UTF-8
  // and twelve for the rest. The lower bound leaves at most 15 bytes unused, so cutting much too
  // early fails as well.
  EXPECT_LE(answer.text.size(), 20480u);
  EXPECT_TRUE(answer.text.ends_with("\xE2\x80\xA6 (truncated)"));
  EXPECT_GE(answer.text.size(), 20480u - 15u);
  const auto last = app->events("assistant-step").back().payload;
  // The step shows just the heading line and none of the row, so the long value never reaches it.
  EXPECT_EQ(last["out"], "1 row (values as text, one JSON object per line):");
}

}  // namespace
}  // namespace pelmora::testing
