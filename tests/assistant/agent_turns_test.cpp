// Whole turns through assistant_send with stand-in agent programs: the command lines and
// environment they get, their answers as assistant-event, their tool calls as assistant-step and
// approvals, and stop and close while they run.
#include <signal.h>
#include <stdlib.h>

#include <cstring>

#include "assistant/agents/agent_process.hpp"
#include "assistant/agents/turn.hpp"
#include "assistant/conversations.hpp"
#include "assistant/mcp_fixture.hpp"
#include "assistant/model_standin.hpp"
#include "assistant/standin_agents.hpp"

namespace pelmora::testing {
namespace {

class AgentTurns : public McpPg {
 protected:
  void SetUp() override {
    McpPg::SetUp();
    // A skip in the base SetUp() leaves only that function, so without this check the code below
    // would go on without a server.
    if (IsSkipped()) return;
    bin = write_standins(dir.path() / "bin");
    log_file = dir.path() / "standin.log";
    ::setenv("STANDIN_LOG", log_file.c_str(), 1);
    ::setenv("CLAUDECODE", "1", 1);
    {
      std::lock_guard lock(state->path_cache_mutex);
      state->agent_path_cache[AgentKind::Claude] = bin / "claude";
      state->agent_path_cache[AgentKind::Codex] = bin / "codex";
    }
    // Only c1 is shared with the Assistant. With the second flag false the tool call in a "hello"
    // turn waits for approval; tests that set it to true need no answer.
    state->set_policy(AssistantPolicy{true, false, {}, {"c1"}});
  }
  void TearDown() override {
    ::unsetenv("STANDIN_LOG");
    ::unsetenv("CLAUDECODE");
    // TearDown() runs even after a skipped SetUp(), when there may be no state.
    if (state) {
      // Loops over a copy, so a close that changes the map can't invalidate the iteration.
      // Conversations a test has closed itself do no harm, as closing twice is no error.
      for (const auto& [id, c] : std::map(state->conversations.begin(), state->conversations.end()))
        (void)run_sync(assistant_close(state, id));
    }
  }
  // Starts a conversation on the shared connection; the table and server version given here turn
  // up later in the system prompt.
  std::shared_ptr<Conversation> start(AgentKind agent) {
    AssistantStartInput in;
    in.agent = agent;
    in.connection_id = "c1";
    in.connection_name = "Test connection";
    in.session_id = "s1";
    in.database = kAssistantDb;
    in.table = "orders";
    in.server_version = "15.8";
    auto id = run_sync(assistant_start(state, in));
    // An EXPECT, because the ASSERT macros work only in functions that return void.
    EXPECT_TRUE(id.ok()) << id.error().display();
    return state->find_conversation(id.value()).value();
  }
  // Success means only that the turn was accepted. The answer comes later as events, so callers
  // wait with turn_end().
  Status send(const std::shared_ptr<Conversation>& c, std::string text) {
    return run_sync(assistant_send(state, c->agent_session_id, std::move(text)));
  }
  // The first turn-end of the conversation since the events were last cleared.
  RecordedEvent turn_end(const std::shared_ptr<Conversation>& c) {
    // Matches on the conversation's id, so another one's end doesn't count. Before a further turn
    // in the same conversation, clear the events first, or the earlier turn-end is returned at
    // once.
    return app->wait_for("assistant-event", [&](const Json& p) {
      return p["type"] == "turn-end" && p["agentSessionId"] == c->agent_session_id;
    });
  }
  // One entry for each program start, not for each turn: its length tells whether a turn reused a
  // process.
  std::vector<Json> started() {
    std::vector<Json> out;
    std::istringstream in(read_file_text(log_file));
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  // Each text event becomes "text|done", for example "Looking|false", so order, content and the
  // done flag compare in one go.
  std::vector<std::string> texts(const std::shared_ptr<Conversation>& c) {
    std::vector<std::string> out;
    for (const auto& e : app->events("assistant-event"))
      if (e.payload["type"] == "text" && e.payload["agentSessionId"] == c->agent_session_id)
        out.push_back(fmt::format("{}|{}", e.payload["text"].get<std::string>(), e.payload["done"].get<bool>()));
    return out;
  }

  std::filesystem::path bin, log_file;
};

TEST_F(AgentTurns, ClaudeTurnWithApprovalThenResumeAfterStop) {
  auto c = start(AgentKind::Claude);
  // Set before the first send, since the approval can arrive soon after it. Without an answer the
  // turn would stay waiting at its tool call.
  app->on_event = [this](const RecordedEvent& e) {
    if (e.name == "assistant-approval") (void)state->answer(e.payload["requestId"], ApprovalChoice::Once);
  };
  ASSERT_TRUE(send(c, "hello").ok());
  EXPECT_EQ(
      turn_end(c).payload.dump(),
      fmt::format(R"({{"type":"turn-end","agentSessionId":"{}","error":null,"stopped":false}})", c->agent_session_id));
  const std::string line = "You said hello. 1 row (values as text, one JSON object per line):";
  // Each event carries the whole text so far, not just the new piece: first the greeting, then the
  // greeting with the tool's line, then the same again with done set.
  EXPECT_EQ(texts(c), (std::vector<std::string>{"You said hello. |false", line + "|false", line + "|true"}));
  const auto sessions = app->events("assistant-event");
  ASSERT_FALSE(sessions.empty());
  // The agent's own session id is announced before any text; it is kept for resuming after a stop.
  EXPECT_EQ(sessions.front().payload["type"], "cli-session");
  const auto session_id = sessions.front().payload["cliSessionId"].get<std::string>();
  EXPECT_EQ(c->cli_session_id(), session_id);
  std::vector<std::string> step_states;
  for (const auto& e : app->events("assistant-step")) step_states.push_back(e.payload["state"]);
  EXPECT_EQ(step_states, (std::vector<std::string>{"run", "ok"}));
  EXPECT_EQ(app->events("assistant-step").back().payload["meta"], "allowed once");

  // What the program was given: the fixed flags, the prompt, no token on the command line, no CLAUDECODE.
  auto runs = started();
  ASSERT_EQ(runs.size(), 1u);
  const auto args = runs[0]["args"].get<std::vector<std::string>>();
  // Guards the reads by index below, the highest of which is args[20].
  ASSERT_GE(args.size(), 21u);
  EXPECT_EQ(
      std::vector<std::string>(args.begin(), args.begin() + 11),
      (std::vector<std::string>{"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
                                "--include-partial-messages", "--tools", "", "--strict-mcp-config", "--mcp-config"}));
  // The configuration names the variable and not the token itself, because a command line can be
  // read by other processes on the machine. Doubled braces are fmt's way to write a single one.
  EXPECT_EQ(
      args[11],
      fmt::format(
          R"({{"mcpServers":{{"pelmora":{{"type":"http","url":"http://127.0.0.1:{}/mcp","headers":{{"Authorization":"Bearer ${{PELMORA_MCP_TOKEN}}"}}}}}}}})",
          *state->port));
  EXPECT_EQ(args[19], "--append-system-prompt");
  EXPECT_NE(args[20].find("The user is looking at the table \"orders\"."), std::string::npos);
  EXPECT_NE(args[20].find("(PostgreSQL 15.8)"), std::string::npos);
  for (const auto& a : args) EXPECT_EQ(a.find(c->bearer_token), std::string::npos);
  // The token travels in the environment instead.
  EXPECT_EQ(runs[0]["token"], c->bearer_token);
  EXPECT_EQ(runs[0]["claudecode"], nullptr);
  EXPECT_EQ(std::filesystem::path(runs[0]["cwd"].get<std::string>()), state->workdir);

  // A second turn goes to the same process; a send while it runs is refused.
  ASSERT_TRUE(send(c, "hang").ok());
  EXPECT_EQ(send(c, "more").error().display(), "The Assistant is still answering.");
  EXPECT_EQ(started().size(), 1u);
  pid_t pid = 0;
  {
    // The process belongs to the turn's state, which turn_mutex guards. The block ends before the
    // stop, so the lock isn't held across it.
    auto guard = run_sync(c->turn_mutex.lock());
    ASSERT_TRUE(c->turn.process);
    pid = c->turn.process->child->pid();
  }
  // Stop mid-turn: the process goes, the turn ends as stopped; a second stop emits nothing.
  app->clear();
  ASSERT_TRUE(run_sync(assistant_stop(state, c->agent_session_id)).ok());
  EXPECT_EQ(turn_end(c).payload["stopped"], true);
  ASSERT_TRUE(run_sync(assistant_stop(state, c->agent_session_id)).ok());
  // Exactly one event since the clear, the turn-end from the first stop.
  EXPECT_EQ(app->events("assistant-event").size(), 1u);
  // Signal 0 sends nothing and only asks whether the process exists. The loop allows 200 times 25
  // ms, about 5 seconds. A dead child counts as existing until it is waited for, so this also
  // shows that it was reaped.
  for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_NE(::kill(pid, 0), 0) << "the stopped agent still runs";

  // The next turn starts a new process that resumes the agent's own session.
  app->clear();
  ASSERT_TRUE(send(c, "back").ok());
  turn_end(c);
  runs = started();
  ASSERT_EQ(runs.size(), 2u);
  const auto resumed = runs[1]["args"].get<std::vector<std::string>>();
  // The conversation keeps the session id though its process is gone, and hands it over as the
  // last two arguments.
  EXPECT_EQ(std::vector<std::string>(resumed.end() - 2, resumed.end()),
            (std::vector<std::string>{"--resume", session_id}));
}

TEST_F(AgentTurns, ClaudeEndsOfOutputMidTurn) {
  struct Case {
    std::string text, error;
  };
  // Three ways to die: with a message, which becomes the error; by a signal with no message, where
  // the signal is named; and with a message whose secret part must come out as ***.
  for (const auto& k : std::vector<Case>{{"die", "fatal: model unavailable"},
                                         {"selfkill", "Claude Code stopped unexpectedly (signal: 9 (SIGKILL))."},
                                         {"leak", "bad token ***"}}) {
    SCOPED_TRACE(k.text);
    // A fresh conversation for each case; turn_end() filters by id, so the earlier ones don't
    // disturb it.
    auto c = start(AgentKind::Claude);
    app->clear();
    ASSERT_TRUE(send(c, k.text).ok());
    const auto end = turn_end(c);
    EXPECT_EQ(end.payload["error"], k.error);
    EXPECT_EQ(end.payload["stopped"], false);
    // The turn has ended, so the next one is accepted (with a new process).
    auto guard = run_sync(c->turn_mutex.lock());
    EXPECT_FALSE(c->turn.active_turn);
    EXPECT_FALSE(c->turn.process);
  }
}

// Unlike Claude Code, Codex gets a new process for each turn: three sends give three starts, tied
// together by the thread id.
TEST_F(AgentTurns, CodexTurnsResumeTheirThread) {
  auto c = start(AgentKind::Codex);
  ASSERT_TRUE(send(c, "first").ok());
  turn_end(c);
  const auto t = texts(c);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], "Looking|false");
  EXPECT_EQ(t[1], "Found 1 relation:|true");
  // Index 1, because another event comes before the first text.
  const auto text_event = app->events("assistant-event")[1].payload;
  EXPECT_EQ(text_event["blockId"].get<std::string>().size(), 8u + 1u + 6u);  // prefix, "-", item_0
  // Taken after the first turn; the second command line must contain exactly this id.
  const auto thread = c->cli_session_id();
  ASSERT_TRUE(thread);

  app->clear();
  ASSERT_TRUE(send(c, "second").ok());
  turn_end(c);
  app->clear();
  ASSERT_TRUE(send(c, "now fail").ok());
  EXPECT_EQ(turn_end(c).payload["error"], "quota reached");

  const auto runs = started();
  ASSERT_EQ(runs.size(), 3u);
  const auto first = runs[0]["args"].get<std::vector<std::string>>();
  EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 9),
            (std::vector<std::string>{"exec", "--json", "--skip-git-repo-check", "--ignore-user-config",
                                      "--ignore-rules", "-C", state->workdir.string(), "-s", "read-only"}));
  // The dash makes Codex read the prompt from standard input, so the prompt itself isn't an
  // argument.
  EXPECT_EQ(first.back(), "-");
  EXPECT_EQ(runs[0]["input"], "first");
  const auto second = runs[1]["args"].get<std::vector<std::string>>();
  // The resume form gets its sandbox mode as a configuration override in place of -s, and has no
  // -C for the folder.
  EXPECT_EQ(std::vector<std::string>(second.begin(), second.begin() + 8),
            (std::vector<std::string>{"exec", "resume", "--json", "--skip-git-repo-check", "--ignore-user-config",
                                      "--ignore-rules", "-c", "sandbox_mode=\"read-only\""}));
  EXPECT_EQ(std::vector<std::string>(second.end() - 2, second.end()), (std::vector<std::string>{*thread, "-"}));
  EXPECT_EQ(std::find(second.begin(), second.end(), "-C"), second.end());
  // Looked for at any position: the instructions have to be passed again when a thread is resumed.
  bool instructions = false;
  for (const auto& a : second)
    instructions = instructions || a.starts_with("developer_instructions=\"You are the Assistant");
  EXPECT_TRUE(instructions);
}

TEST_F(AgentTurns, StopBetweenTurnsKeepsTheProcessAndCloseEndsIt) {
  // With the second flag true the tool call goes through unasked, so the turn can end with no
  // approval handler set.
  state->set_policy(AssistantPolicy{true, true, {}, {"c1"}});
  auto c = start(AgentKind::Claude);
  ASSERT_TRUE(send(c, "hello").ok());
  turn_end(c);
  pid_t pid = 0;
  {
    auto guard = run_sync(c->turn_mutex.lock());
    ASSERT_TRUE(c->turn.process);
    pid = c->turn.process->child->pid();
  }
  app->clear();
  // No turn is active now, so the stop succeeds, emits nothing and leaves the process for the next
  // turn. Mid-turn, the same call would end it.
  ASSERT_TRUE(run_sync(assistant_stop(state, c->agent_session_id)).ok());
  EXPECT_TRUE(app->events().empty());
  EXPECT_EQ(::kill(pid, 0), 0) << "a stop between turns keeps the agent";
  ASSERT_TRUE(run_sync(assistant_close(state, c->agent_session_id)).ok());
  for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_NE(::kill(pid, 0), 0) << "the closed conversation's agent still runs";
  EXPECT_TRUE(app->events("assistant-event").empty()) << "no turn was running, so no turn-end";
}

TEST_F(AgentTurns, CloseEndsTheProcessAndPendingApprovals) {
  // Nothing answers approvals in this test, so the turn is held at its tool call when the close
  // arrives.
  auto c = start(AgentKind::Claude);
  ASSERT_TRUE(send(c, "hello").ok());
  const auto approval = app->wait_for("assistant-approval");
  ASSERT_TRUE(run_sync(assistant_close(state, c->agent_session_id)).ok());
  const auto closed = app->wait_for("assistant-approval-closed");
  // The closing event repeats the request id, which ties it to the approval that was pending.
  EXPECT_EQ(closed.payload["requestId"], approval.payload["requestId"]);
  EXPECT_EQ(turn_end(c).payload["stopped"], true);
  EXPECT_EQ(send(c, "again").error().display(), "This Assistant session has ended.");
  EXPECT_TRUE(run_sync(assistant_close(state, c->agent_session_id)).ok()) << "closing twice is no error";
  // Close may be repeated, but stop and send report an ended conversation as an error.
  EXPECT_EQ(run_sync(assistant_stop(state, c->agent_session_id)).error().display(),
            "This Assistant session has ended.");
}

TEST_F(AgentTurns, StartChecksItsInput) {
  struct Case {
    std::string name;
    std::function<void(AssistantStartInput&)> change;
    std::string error;
  };
  // Each case changes one field of an otherwise valid input, so the error can come only from that
  // field.
  const std::vector<Case> cases = {
      {"connection not shared", [](auto& in) { in.connection_id = "c2"; },
       "This connection isn't shared with the Assistant."},
      {"no database", [](auto& in) { in.database = ""; }, "invalid input: database is required"},
      {"unknown session", [](auto& in) { in.session_id = "nope"; }, "session nope is not connected"},
      {"database the server refuses", [](auto& in) { in.database = "no_such_db"; }, "session s1 is not connected"},
      {"model with a leading hyphen", [](auto& in) { in.model = "-x"; }, "invalid input: that model name isn't valid"},
      {"effort in capitals", [](auto& in) { in.effort = "High"; }, "invalid input: that effort level isn't valid"},
      {"effort of 17 letters", [](auto& in) { in.effort = std::string(17, 'a'); },
       "invalid input: that effort level isn't valid"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    AssistantStartInput in;
    in.connection_id = "c1";
    in.connection_name = "n";
    in.session_id = "s1";
    in.database = kAssistantDb;
    k.change(in);
    const auto before = state->conversations.size();
    auto r = run_sync(assistant_start(state, in));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), k.error);
    // A refused start must leave no conversation behind.
    EXPECT_EQ(state->conversations.size(), before);
  }
  AssistantStartInput in;
  in.connection_id = "c1";
  in.session_id = "s1";
  in.database = kAssistantDb;
  // Empty optional fields count as not given: no table, and no session to resume.
  in.table = "";
  in.resume_id = "";
  in.model = "";
  // The same input twice: each conversation still gets its own id and its own token.
  const auto a = state->find_conversation(run_sync(assistant_start(state, in)).value()).value();
  const auto b = state->find_conversation(run_sync(assistant_start(state, in)).value()).value();
  EXPECT_NE(a->agent_session_id, b->agent_session_id);
  EXPECT_NE(a->bearer_token, b->bearer_token);
  // 64 lower-case hex digits stand for 32 bytes.
  EXPECT_EQ(a->bearer_token.size(), 64u);
  EXPECT_EQ(a->bearer_token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_FALSE(a->table);
  EXPECT_FALSE(a->cli_session_id());
}

}  // namespace
}  // namespace pelmora::testing

namespace pelmora::testing {
namespace {

// The real Claude Code from npm (set PELMORA_TEST_AGENT_BIN to the folder holding its claude), run
// offline against the stand-in model server: one turn whose tool call reaches the tool server.
TEST_F(AgentTurns, RealClaudeCodeTurnReachesTheToolServer) {
  const auto bin = test_env("PELMORA_TEST_AGENT_BIN");
  if (!bin) GTEST_SKIP() << "PELMORA_TEST_AGENT_BIN not set";
  ModelServer model(dir.path(), kModelStandin);
  // Port 0 means that the model server isn't listening.
  ASSERT_NE(model.port(), 0);
  const auto home = dir.path() / "home";
  std::filesystem::create_directories(home);
  // Must be set before the agent starts, as it inherits these values. The configuration folder
  // lies in the test's own directory, so the user's settings are neither read nor changed.
  EnvGuard env({{"ANTHROPIC_BASE_URL", fmt::format("http://127.0.0.1:{}", model.port())},
                {"ANTHROPIC_API_KEY", "sk-offline-test"},
                {"CLAUDE_CONFIG_DIR", (home / ".claude").string()}});
  {
    std::lock_guard lock(state->path_cache_mutex);
    state->agent_path_cache[AgentKind::Claude] = std::filesystem::path(*bin) / "claude";
  }
  // No approval handler is set here, so the tool call has to be allowed without asking.
  state->set_policy(AssistantPolicy{true, true, {}, {"c1"}});
  auto c = start(AgentKind::Claude);
  ASSERT_TRUE(send(c, "what is the answer?").ok());
  const auto end = turn_end(c);
  EXPECT_EQ(end.payload["error"], nullptr) << end.payload.dump();
  std::vector<std::string> steps_seen;
  for (const auto& e : app->events("assistant-step"))
    steps_seen.push_back(e.payload["state"].get<std::string>() + " " + e.payload["out"].get<std::string>());
  // A running step has no output yet, which leaves "run" with a trailing space.
  EXPECT_EQ(steps_seen, (std::vector<std::string>{"run ", "ok 1 row (values as text, one JSON object per line):"}));
  // Finding the row in the agent's text shows the full circle: the tool's result went to the model
  // server and came back in the answer.
  bool quoted = false;
  for (const auto& t : texts(c)) quoted = quoted || t.find("{\"answer\":\"42\"}") != std::string::npos;
  EXPECT_TRUE(quoted) << ::testing::PrintToString(texts(c));
  EXPECT_TRUE(c->cli_session_id());
  (void)run_sync(assistant_close(state, c->agent_session_id));
}

}  // namespace
}  // namespace pelmora::testing
