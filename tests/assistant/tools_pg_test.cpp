// The six database tools through the JSON-RPC dispatch against PostgreSQL 15: their answers, their
// step records, the guard on the server's side, and the shared client left clean after every call.
#include <regex>

#include "assistant/mcp_fixture.hpp"

namespace pelmora::testing {
namespace {

class AssistantTools : public McpPg {};

TEST_F(AssistantTools, ListTablesNamesKindsAndEstimates) {
  // Without a schema argument the answer covers several schemas, public and sales among them, so
  // the lines are searched for one by one and the rest of the text is left unchecked.
  const auto all = call("list_tables");
  EXPECT_FALSE(all.is_error) << all.text;
  for (const auto* line : {"public.orders (table, ~100 rows)", "public.events (partitioned table)",
                           "public.order_totals (view)", "sales.orders (table)"})
    EXPECT_NE(all.text.find(line), std::string::npos) << line << " in\n" << all.text;
  EXPECT_EQ(all.text.find("events_2024"), std::string::npos) << "partitions are never listed";

  struct Case {
    Json schema;
    std::string text;
  };
  // With a schema given the whole answer is fixed, the count word included: one relation is
  // singular, and an unknown schema answers with 0 relations and an empty list.
  for (const auto& c :
       std::vector<Case>{{"sales", "1 relation:\nsales.orders (table)"}, {"nosuch", "0 relations:\n"}}) {
    Json args = Json::object();
    args["schema"] = c.schema;
    EXPECT_EQ(call("list_tables", args).text, c.text);
  }
}

TEST_F(AssistantTools, DescribeTableWithAndWithoutIndexes) {
  const std::string without_indexes =
      "public.orders (table, ~100 rows)\n"
      "Columns:\n"
      "  id integer NOT NULL PRIMARY KEY\n"
      "  customer_id integer\n"
      "  amount numeric NOT NULL DEFAULT 0\n"
      "  state status (enum: new, paid)\n"
      "  secret text\n"
      "Foreign keys:\n"
      "  (customer_id) -> public.customers(id)\n"
      "Constraints:\n"
      "  CHECK (amount >= 0::numeric)\n";
  // Only the length of this text is used, because the two index lines may come in either order.
  const std::string indexes =
      "Indexes:\n"
      "  CREATE UNIQUE INDEX orders_pkey ON public.orders USING btree (id)\n"
      "  CREATE INDEX orders_amount ON public.orders USING btree (amount)\n";
  Json args = Json::object();
  args["table"] = "orders";
  auto shared = call("describe_table", args);
  // The index order is the catalog's; both must be there, after everything else.
  EXPECT_TRUE(shared.text.starts_with(without_indexes + "Indexes:\n")) << shared.text;
  EXPECT_NE(shared.text.find("  CREATE INDEX orders_amount ON public.orders USING btree (amount)\n"),
            std::string::npos);
  // Together with the prefix and the line found above, the equal length leaves room for the
  // orders_pkey line and nothing more, in whichever order the two came.
  EXPECT_EQ(shared.text.size(), without_indexes.size() + indexes.size());

  // Under this policy the same call must leave out the whole Indexes section and keep the text
  // before it unchanged, so the answer ends after the constraints.
  state->set_policy(AssistantPolicy{false, true, {}, {"c1"}});
  EXPECT_EQ(call("describe_table", args).text, without_indexes);
  EXPECT_EQ(steps().back(), "ok|Read the structure of public.orders|5 columns|public.orders (table, ~100 rows)");

  struct Case {
    std::string table, first_line;
  };
  // A quoted, schema-qualified name is understood, but an unquoted Orders is not folded to lower
  // case as SQL would do, so it isn't found. The partitioned table events is called a plain table
  // here, while list_tables gives its kind in full.
  for (const auto& c :
       std::vector<Case>{{"\"sales\".\"orders\"", "sales.orders (table)"},
                         {"events", "public.events (table)"},
                         {"order_totals", "public.order_totals (view)"},
                         {"Orders", "There is no table or view named Orders. Use list_tables."},
                         {"nosuch.orders", "There is no table or view named nosuch.orders. Use list_tables."}}) {
    args["table"] = c.table;
    const auto answer = call("describe_table", args);
    EXPECT_EQ(answer.text.substr(0, answer.text.find('\n')), c.first_line) << c.table;
  }
}

TEST_F(AssistantTools, CountDryRunExplainAndQueryAnswers) {
  struct Case {
    std::string tool;
    Json args;
    // std::regex_match needs the pattern to cover the whole answer, and a dot doesn't match a line
    // break, so the patterns of open length end in [^]*, which does.
    std::string pattern;  // a regular expression for the whole answer
    bool is_error = false;
  };
  auto args = [](std::initializer_list<std::pair<const char*, Json>> members) {
    Json j = Json::object();
    for (const auto& [k, v] : members) j[k] = v;
    return j;
  };
  // The cases run in order on one database, and the last count shows that the deletes and drops
  // tried before it left the 100 rows in place. A blank or non-text where counts as no filter.
  // dry_run tells a cut result from a full one: 5,000 rows give 1,000+, exactly 1,000 rows give
  // 1,000. In a query answer the values become text, and of two columns named id the later value
  // wins in the earlier place, so row 9 with 'x' as id reads {"id":"x","state":"paid"}.
  const std::vector<Case> cases = {
      {"count", args({{"table", "orders"}}), R"(100 rows in public\.orders match\.)"},
      {"count", args({{"table", "orders"}, {"where", "amount > 95"}}), R"(5 rows in public\.orders match\.)"},
      {"count", args({{"table", "orders"}, {"where", "id = 1 -- just one"}}), R"(1 row in public\.orders match\.)"},
      {"count", args({{"table", "orders"}, {"where", "   "}}), R"(100 rows in public\.orders match\.)"},
      {"count", args({{"table", "orders"}, {"where", 5}}), R"(100 rows in public\.orders match\.)"},
      {"count", args({{"table", "orders"}, {"where", "1=1; drop table orders"}}), R"(Send exactly one statement\.)",
       true},
      {"count", args({{"table", "dblink_log"}}), R"(dblink acts on the server and isn't available to the Assistant\.)",
       true},
      {"count", args({{"table", "my_dblink"}}), R"(0 rows in public\.my_dblink match\.)"},
      {"dry_run", args({{"sql", "select g from generate_series(1, 5000) g"}}),
       R"(The query ran in \d+ ms and returned 1,000\+ rows\.\nColumns: g)"},
      {"dry_run", args({{"sql", "select g, g as h from generate_series(1, 1000) g"}}),
       R"(The query ran in \d+ ms and returned 1,000 rows\.\nColumns: g, h)"},
      {"dry_run", args({{"sql", "select 1 as one"}}), R"(The query ran in \d+ ms and returned 1 row\.\nColumns: one)"},
      {"dry_run", args({{"sql", "select 1; select 2"}}), R"(Send exactly one statement\.)", true},
      {"dry_run", args({}), R"(Send exactly one statement\.)", true},
      {"dry_run", args({{"sql", "WITH x AS (DELETE FROM orders RETURNING *) SELECT * FROM x"}}),
       R"(cannot execute \w+ in a read-only transaction)", true},
      {"dry_run", args({{"sql", "select * into t2 from orders"}}),
       R"(cannot execute SELECT INTO in a read-only transaction)", true},
      {"explain", args({{"sql", "select * from orders where amount > 1"}}),
       R"(Plan on pelmora_assistant:\nSeq Scan on orders[^]*)"},
      {"query", args({{"sql", "select id, state, 'x' as id from orders where id in (9, 10) order by 1"}}),
       "2 rows \\(values as text, one JSON object per "
       "line\\):\n\\{\"id\":\"x\",\"state\":\"paid\"\\}\n\\{\"id\":\"x\",\"state\":null\\}"},
      {"query", args({{"sql", "select id from orders order by id"}, {"limit", 5}}),
       "5 rows \\(values as text, one JSON object per "
       "line\\):\n\\{\"id\":\"1\"\\}\n\\{\"id\":\"2\"\\}\n\\{\"id\":\"3\"\\}\n\\{\"id\":\"4\"\\}\n\\{\"id\":\"5\"\\}"},
      {"query", args({{"sql", "select 1 as a -- a comment at the very end"}}),
       "1 row \\(values as text, one JSON object per line\\):\n\\{\"a\":\"1\"\\}"},
      {"query", args({{"sql", "select 1 as a /* open comment"}}), "unterminated /\\* comment[^]*", true},
      // A second statement hidden from a reader that ends line comments at LF only, or behind names that
      // look like a BEGIN ATOMIC body (which fool the guard, but not the server).
      {"query", args({{"sql", "select 1 as a --x\r; commit; delete from orders"}}), R"(Send exactly one statement\.)",
       true},
      {"query", args({{"sql", "select E'a'\n'\\' ' as a; commit; delete from orders; select 1 --'"}}),
       R"(Send exactly one statement\.)", true},
      {"count", args({{"table", "orders"}, {"where", "true) --x\r; commit; delete from orders; select (1"}}),
       R"(Send exactly one statement\.)", true},
      {"query", args({{"sql", "select 1 begin, 2 atomic; commit; delete from orders"}}),
       "cannot insert multiple commands into a prepared statement", true},
      {"explain", args({{"sql", "select 1 begin, 2 atomic; commit; delete from orders"}}),
       "cannot insert multiple commands into a prepared statement", true},
      {"count", args({{"table", "orders"}}), R"(100 rows in public\.orders match\.)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args.dump());
    const auto answer = call(c.tool, c.args);
    EXPECT_TRUE(std::regex_match(answer.text, std::regex(c.pattern))) << answer.text;
    EXPECT_EQ(answer.is_error, c.is_error);
    // Whatever happened, the shared client is outside any transaction for the next call.
    EXPECT_EQ(run_sync(assistant_client()->client->transaction_status()), PQTRANS_IDLE);
  }
}

TEST_F(AssistantTools, StepRecordsFollowTheCall) {
  Json args = Json::object();
  args["table"] = "orders";
  // Each of these three calls leaves two step records, a run record first and then an ok or error
  // record, so six are expected.
  call("count", args);
  // A column that doesn't exist fails on the server; its message takes the place of the short
  // result in the step, and the last part stays empty.
  args["where"] = "nosuch > 1";
  call("count", args);
  Json q = Json::object();
  q["sql"] = "select 1";
  call("query", q);
  // The run and error titles put pelmora_assistant before the name as it was given, while the ok
  // title uses the schema-qualified public.orders. The last part of an ok step is the first line
  // of the answer, so for a query it holds the heading and no row values.
  const std::vector<std::string> expected = {
      "run|Counting rows in pelmora_assistant.orders||",
      "ok|Counted rows in public.orders|100 rows|100 rows in public.orders match.",
      "run|Counting rows in pelmora_assistant.orders||",
      "error|Couldn't count rows in pelmora_assistant.orders|column \"nosuch\" does not exist|",
      "run|Reading rows from pelmora_assistant||",
      "ok|Read 1 row from pelmora_assistant|row values on|1 row (values as text, one JSON object per line):",
  };
  EXPECT_EQ(steps(), expected);
  const auto events = app->events("assistant-step");
  ASSERT_EQ(events.size(), 6u);
  // The two records of one call share a stepId, so the second can be matched to the first; the
  // next call gets a new one.
  EXPECT_EQ(events[0].payload["stepId"], events[1].payload["stepId"]);
  EXPECT_NE(events[1].payload["stepId"], events[2].payload["stepId"]);
  EXPECT_EQ(events[0].payload["call"], "count({\"table\":\"orders\"})");
  EXPECT_EQ(events[0].payload["agentSessionId"], conversation->agent_session_id);
  // Eighteen characters are the opening brace, the quoted name and the colon: the check is that
  // agentSessionId is written first in the payload.
  EXPECT_EQ(events[0].payload.dump().substr(0, 18), "{\"agentSessionId\":");
}

TEST_F(AssistantTools, ToolThatRunsTooLongIsAnsweredTimedOut) {
  // 300 ms is far below the two seconds that pg_sleep takes, so the limit ends the call before the
  // query can.
  set_tool_time_limit_for_tests(std::chrono::milliseconds(300));
  Json q = Json::object();
  q["sql"] = "select pg_sleep(2)";
  const auto slow = call("dry_run", q);
  // Raised again before the follow-up call, which has to wait for the abandoned run and must not
  // be cut off by the short limit.
  set_tool_time_limit_for_tests(std::chrono::milliseconds(20000));
  EXPECT_EQ(slow.text, "The operation timed out.");
  EXPECT_TRUE(slow.is_error);
  EXPECT_EQ(steps().back(), "error|Couldn't dry-run a query on pelmora_assistant|The operation timed out.|");
  // The abandoned run still holds the client for a moment; the next call waits for it and runs clean.
  q["sql"] = "select 2 as two";
  EXPECT_FALSE(call("dry_run", q).is_error);
  EXPECT_EQ(run_sync(assistant_client()->client->transaction_status()), PQTRANS_IDLE);
}

}  // namespace
}  // namespace pelmora::testing
