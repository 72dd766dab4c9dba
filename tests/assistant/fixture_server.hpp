#pragma once
// A tool server on a state with one open conversation and the token of one that was closed.
#include "assistant/assistant_fixture.hpp"

namespace pelmora::testing {

class ToolServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_shared<RecordingApp>();
    state = make_assistant_state(dir.path() / "assistant", app, app_state);
    conversation = add_conversation(*state);
    closed_token = new_bearer_token();
    auto started = run_sync(start_tool_server(state));
    ASSERT_TRUE(started.ok()) << started.error().display();
    port = started.value();
  }

  TempDir dir;
  std::shared_ptr<RecordingApp> app;
  std::shared_ptr<AppState> app_state;
  std::shared_ptr<AssistantState> state;
  std::shared_ptr<Conversation> conversation;
  std::string closed_token;
  std::uint16_t port = 0;
};

}  // namespace pelmora::testing
