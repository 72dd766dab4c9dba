// The Assistant's commands through the real command table: argument texts, the three answered at once,
// and the conversation commands' answers without a session.
#include <future>

#include "assistant/assistant_fixture.hpp"
#include "commands/dispatcher.hpp"
#include "lib/commands.hpp"

namespace pelmora::testing {
namespace {

class AssistantCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_shared<RecordingApp>();
    state = make_assistant_state(dir.path() / "data" / "assistant", app, std::make_shared<AppState>());
    states.manage(state);
  }
  std::pair<bool, Json> call(const std::string& name, Json payload) {
    auto promise = std::make_shared<std::promise<std::pair<bool, Json>>>();
    auto future = promise->get_future();
    IpcRequest r;
    r.command = name;
    r.payload = std::move(payload);
    r.responder = Responder([promise](bool ok, Json v) { promise->set_value({ok, std::move(v)}); });
    table->dispatch(std::move(r), states, app);
    return future.get();
  }

  TempDir dir;
  std::shared_ptr<RecordingApp> app;
  std::shared_ptr<AssistantState> state;
  ManagedStates states;
  std::shared_ptr<const CommandTable> table = build_command_table();
};

TEST_F(AssistantCommands, AnswersAndArgumentTexts) {
  struct Case {
    std::string command;
    std::string payload;
    bool ok;
    std::string answer;  // the JSON answer, or the error text
  };
  const std::vector<Case> cases = {
      {"assistant_set_policy", R"({"policy":{"values":true}})", false,
       "invalid args `policy` for command `assistant_set_policy`: missing field `indexes`"},
      {"assistant_set_policy", R"({"policy":{"indexes":true,"values":false,"allowedConnections":["c1"]}})", true,
       "null"},
      {"assistant_answer", R"({"requestId":"r","choice":"never"})", false,
       "invalid args `choice` for command `assistant_answer`: unknown variant `never`, expected one of `once`, "
       "`always` or `deny`"},
      {"assistant_answer", R"({"requestId":"r","choice":"once"})", false, "That request was already answered."},
      {"assistant_stop", R"({"agentSessionId":"x"})", false, "This Assistant session has ended."},
      {"assistant_close", R"({"agentSessionId":"x"})", true, "null"},
      {"assistant_send", R"({"agentSessionId":"x","text":"hi"})", false, "This Assistant session has ended."},
      {"assistant_start",
       R"({"input":{"agent":"claude","purpose":"chat","connectionId":"c2","connectionName":"n","sessionId":"s","database":"d"}})",
       false, "This connection isn't shared with the Assistant."},
      {"assistant_start",
       R"({"input":{"agent":"claude","purpose":"chat","connectionId":"c1","connectionName":"n","sessionId":"s","database":"d"}})",
       false, "session s is not connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.payload);
    const auto [ok, answer] = call(c.command, Json::parse(c.payload));
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(ok ? answer.dump() : answer.get<std::string>(), c.answer);
  }
  EXPECT_EQ(state->policy_copy(), (AssistantPolicy{true, false, {}, {"c1"}}));
  const auto [ok, path] = call("assistant_workdir", Json::object());
  EXPECT_TRUE(ok);
  EXPECT_EQ(path, state->workdir.string());
  EXPECT_TRUE(std::filesystem::is_directory(state->workdir));
  const auto [detected, agents] = call("assistant_detect", Json::object());
  EXPECT_TRUE(detected);
  EXPECT_EQ(agents.size(), 2u);
}

}  // namespace
}  // namespace pelmora::testing
