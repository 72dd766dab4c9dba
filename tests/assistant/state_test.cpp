// The Assistant's shared state: the policy as the page sends it, answers to approvals, the working
// folder and finding conversations by token.
#include "assistant/assistant_fixture.hpp"
#include "assistant/conversations.hpp"

namespace pelmora::testing {
namespace {

// A row with an empty error expects success. Both outcomes are checked: a policy read where an
// error was due fails on the first expectation, and an exception where none was due fails on
// comparing its message with "".
TEST(AssistantState, ReadsThePolicy) {
  struct Case {
    std::string json, error;
    AssistantPolicy policy;
  };
  // The rows show that both booleans are required while the two connection lists default to empty,
  // that an unknown field such as "other" is ignored, and that the integer 1 is not taken for
  // true.
  const std::vector<Case> cases = {
      {R"({"indexes":true,"values":false})", "", {true, false, {}, {}}},
      {R"({"indexes":false,"values":true,"valuesConnections":["a"],"allowedConnections":["a","b"],"other":1})",
       "",
       {false, true, {"a"}, {"a", "b"}}},
      {R"({"values":true})", "missing field `indexes`", {}},
      {R"({"indexes":true})", "missing field `values`", {}},
      {R"({"indexes":1,"values":true})", "invalid type: integer `1`, expected a boolean", {}},
      {R"({"indexes":true,"values":true,"allowedConnections":[3]})",
       "invalid type: integer `3`, expected a string",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      const auto p = read_policy(Json::parse(c.json));
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(p, c.policy);
    } catch (const json::ReadError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

TEST(AssistantState, AnswersReachTheWaitingCallOnce) {
  TempDir dir;
  auto app = std::make_shared<RecordingApp>();
  auto state = make_assistant_state(dir.path() / "data" / "assistant", app);
  auto c = add_conversation(*state, "conn");
  // "conn" is already in the values list, so the "always" answer below has to leave one entry
  // there, not two.
  state->set_policy(AssistantPolicy{false, false, {"conn"}, {"conn"}});

  auto channel = std::make_shared<ApprovalChannel>();
  {
    // The block releases the mutex before answer() is called. The sender is created inside the map
    // entry, so the test keeps no reference of its own to it.
    std::lock_guard lock(state->approvals_mutex);
    state->approvals["r1"] = PendingApproval{c->agent_session_id, std::make_shared<ApprovalSender>(channel)};
  }
  EXPECT_TRUE(state->answer("r1", ApprovalChoice::Always).ok());
  // The answer was given before anyone received, so the channel has to hold it until this call.
  EXPECT_EQ(run_sync(channel->receive()), ApprovalChoice::Always);
  EXPECT_EQ(state->policy_copy().values_connections, std::vector<std::string>{"conn"}) << "no duplicate";
  // The first answer used up the request, so a second one is refused, even with a different
  // choice.
  EXPECT_EQ(state->answer("r1", ApprovalChoice::Once).error().display(), "That request was already answered.");

  // "always" for a conversation that is gone leaves the policy alone; a dropped sender closes the channel.
  auto gone = std::make_shared<ApprovalChannel>();
  {
    std::lock_guard lock(state->approvals_mutex);
    // The request is pending but its session id belongs to no conversation, so there is no
    // connection to add to the policy. The answer itself still succeeds.
    state->approvals["r2"] = PendingApproval{"no-such-conversation", std::make_shared<ApprovalSender>(gone)};
  }
  EXPECT_TRUE(state->answer("r2", ApprovalChoice::Always).ok());
  EXPECT_EQ(state->policy_copy().values_connections, std::vector<std::string>{"conn"});
  auto dropped = std::make_shared<ApprovalChannel>();
  { ApprovalSender sender(dropped); }
  // The sender was destroyed without sending. The receiver gets nullopt instead of waiting for
  // ever, and can tell this from a real choice.
  EXPECT_EQ(run_sync(dropped->receive()), std::nullopt);

  EXPECT_EQ(state->conversation_by_token(c->bearer_token), c);
  // The token less its first character must find nothing: a partial match is not enough.
  EXPECT_EQ(state->conversation_by_token(c->bearer_token.substr(1)), nullptr);
  EXPECT_EQ(state->find_conversation("x").error().display(), "This Assistant session has ended.");

  // Building the state and answering requests leave the working folder uncreated; it appears only
  // when asked for.
  EXPECT_FALSE(std::filesystem::exists(state->workdir));
  EXPECT_EQ(ensure_assistant_workdir(*state).value(), state->workdir.string());
  EXPECT_TRUE(std::filesystem::is_directory(state->workdir));
}

// For rows that succeed, "-" stands for an absent table or model. Rows with an error leave both
// columns unused, because the exception skips those checks.
TEST(AssistantState, ReadsStartInputsAndChoices) {
  struct Case {
    std::string json, error, table, model;
  };
  const std::string base =
      R"("agent":"codex","purpose":"inline","connectionId":"c","connectionName":"n","sessionId":"s","database":"d")";
  // "collection" is a second name for "table", and giving both is a duplicate even when one is
  // null. The input may also be an array read by position: nine elements are enough and leave the
  // model absent, eleven put the model tenth, and six are too few, though the message speaks of
  // 11.
  const std::vector<Case> cases = {
      {"{" + base + "}", "", "-", "-"},
      {"{" + base + R"(,"table":"t","model":"m","unknown":1})", "", "t", "m"},
      {"{" + base + R"(,"collection":"col","table":null})", "duplicate field `table`", "", ""},
      {"{" + base + R"(,"collection":"col"})", "", "col", "-"},
      {R"({"agent":"claude","purpose":"chat"})", "missing field `connectionId`", "", ""},
      {"{" + std::string(R"("agent":"gemini")") + "}", "unknown variant `gemini`, expected one of `claude` or `codex`",
       "", ""},
      {R"(["claude","chat","c","n","s","d","t",null,null])", "", "t", "-"},
      {R"(["claude","chat","c","n","s","d","t",null,null,"m","e"])", "", "t", "m"},
      {R"(["claude","chat","c","n","s","d"])", "invalid length 6, expected struct AssistantStartInput with 11 elements",
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      const auto in = read_start_input(Json::parse(c.json));
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(in.table.value_or("-"), c.table);
      EXPECT_EQ(in.model.value_or("-"), c.model);
    } catch (const json::ReadError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  EXPECT_EQ(read_approval_choice("always"), ApprovalChoice::Always);
  // Three kinds of wrong input: a string that is no known choice, an object keyed by a valid
  // choice, and a bare number.
  for (const auto* bad : {R"("never")", R"({"once":1})", "1"})
    EXPECT_THROW(read_approval_choice(Json::parse(bad)), json::ReadError) << bad;
}

}  // namespace
}  // namespace pelmora::testing
