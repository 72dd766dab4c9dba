// Agent detection: the version probe against small programs, the agents' settings files and model
// catalogs, the search folders of the login shell and the executable lookup.
#include <stdlib.h>
#include <sys/stat.h>

#include <regex>

#include "assistant/agents/turn.hpp"
#include "assistant/assistant_fixture.hpp"
#include "assistant/detect/detect.hpp"
#include "assistant/detect/login_path.hpp"
#include "assistant/detect/settings.hpp"

namespace pelmora::testing {
namespace {

std::filesystem::path script(const std::filesystem::path& folder, const std::string& name, const std::string& body) {
  std::filesystem::create_directories(folder);
  const auto path = folder / name;
  write_file_text(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(AgentDetection, VersionProbe) {
  TempDir dir;
  struct Case {
    std::string body, version, error;
  };
  const std::vector<Case> cases = {
      {"echo '2.1.3 (Claude Code)'", "2.1.3", ""},
      {"echo 'codex-cli 0.58.0'", "0.58.0", ""},
      {"printf '\\n  tool v1.2,\\n'", "1.2", ""},
      {"echo v1.0", "1.0", ""},
      {"echo dev build", "dev build", ""},
      {"echo 'broken install' >&2; exit 1", "", "`--version` failed: broken install"},
      {"echo '  ' >&2; echo 'on stdout'; exit 2", "", "`--version` failed: on stdout"},
      {"exit 4", "", "`--version` failed (exit status: 4)"},
      {"kill -9 $$", "", "`--version` failed (signal: 9 (SIGKILL))"},
      {"true", "", "`--version` printed nothing"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto exe = script(dir.path(), "tool" + std::to_string(n++), c.body);
    const auto probe = run_sync(probe_version(exe, "/usr/bin:/bin"));
    EXPECT_EQ(probe.version.value_or(""), c.version);
    EXPECT_EQ(probe.error.value_or(""), c.error);
  }
  const auto missing = run_sync(probe_version(dir.path() / "nothing", "/usr/bin:/bin"));
  EXPECT_EQ(missing.error.value_or(""), "couldn't run it: No such file or directory (os error 2)");
}

TEST(AgentDetection, ProbeThatHangsIsAbandonedAfterFiveSeconds) {
  TempDir dir;
  const auto exe = script(dir.path(), "slow", "sleep 10");
  const auto started = std::chrono::steady_clock::now();
  const auto probe = run_sync(probe_version(exe, "/usr/bin:/bin"));
  EXPECT_EQ(probe.error.value_or(""), "`--version` didn't answer within 5 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
}

TEST(AgentDetection, SettingsAndCatalogs) {
  TempDir dir;
  EnvGuard env(
      {{"CLAUDE_CONFIG_DIR", (dir.path() / "claude").string()}, {"CODEX_HOME", (dir.path() / "codex").string()}});
  std::filesystem::create_directories(dir.path() / "claude");
  std::filesystem::create_directories(dir.path() / "codex");

  struct ClaudeCase {
    std::string settings, model, effort;
  };
  for (const auto& c :
       std::vector<ClaudeCase>{{R"({"model":"team/model-1.5","effortLevel":"high"})", "team/model-1.5", "high"},
                               {R"({"model":"","effortLevel":"High"})", "", ""},
                               {R"({"model":"has space"})", "", ""},
                               {"not json", "", ""}}) {
    write_file_text(dir.path() / "claude" / "settings.json", c.settings);
    const auto s = read_agent_settings(AgentKind::Claude);
    EXPECT_EQ(s.model.value_or(""), c.model) << c.settings;
    EXPECT_EQ(s.effort.value_or(""), c.effort) << c.settings;
    ASSERT_EQ(s.models.size(), 4u);
    EXPECT_EQ(
        to_json(s.models[0]).dump(),
        R"({"id":"fable","name":"Fable","description":"The latest Fable model","efforts":[],"defaultEffort":null})");
    EXPECT_EQ(s.efforts, (std::vector<std::string>{"low", "medium", "high", "xhigh", "max"}));
  }

  write_file_text(dir.path() / "codex" / "models_cache.json", R"({"models":[
    {"slug":"a","visibility":"list","priority":3},
    {"slug":"b","visibility":"list","priority":1,"display_name":"","description":"B model","default_reasoning_level":"Odd",
     "supported_reasoning_levels":[{"effort":"low"},{"effort":"HIGH"},{"x":1},"medium",{"effort":"high"}]},
    {"slug":"c","visibility":"list"},
    {"slug":"d","visibility":"list","priority":1},
    {"slug":"e","visibility":"hide","priority":0},
    {"slug":"f","priority":0},
    {"slug":"-g","visibility":"list","priority":0},
    {"slug":"h h","visibility":"list","priority":0},
    {"slug":"i","visibility":"list","priority":2.5},
    7]})");
  write_file_text(dir.path() / "codex" / "config.toml",
                  "# comment\nmodel = \"fast-model\" # the quick "
                  "one\nmodel_reasoning_effort='low'\n[profiles.x]\nmodel = \"other\"\n");
  auto s = read_agent_settings(AgentKind::Codex);
  std::vector<std::string> ids;
  for (const auto& m : s.models) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "d", "a", "c", "i"}));
  EXPECT_EQ(to_json(s.models[0]).dump(),
            R"({"id":"b","name":"","description":"B model","efforts":["low","high"],"defaultEffort":"Odd"})");
  EXPECT_EQ(s.model.value_or(""), "fast-model");
  EXPECT_EQ(s.effort.value_or(""), "low");
  EXPECT_EQ(s.efforts, (std::vector<std::string>{"low", "medium", "high", "xhigh"}));

  struct TomlCase {
    std::string text;
    std::optional<std::string> model;
  };
  for (const auto& c : std::vector<TomlCase>{{"[table]\nmodel = \"x\"", std::nullopt},
                                             {"model = unquoted", std::nullopt},
                                             {"model = ''", std::nullopt},
                                             {"  model\t=  'a#b'", std::nullopt},
                                             {"model = \"a\\nb\"\r\n", "a\\nb"},
                                             {"models = \"x\"\nmodel = \"y\"\nmodel = \"z\"", "y"}})
    EXPECT_EQ(toml_string_value(c.text, "model"), c.model) << c.text;
}

TEST(AgentDetection, NamesOfModelsAndEfforts) {
  for (const auto* good : {"opus", "team/model-1.5", "a@b:c[1]", "x"}) EXPECT_TRUE(is_valid_model_name(good)) << good;
  for (const auto& bad :
       {std::string(""), std::string("-x"), std::string("a b"), std::string("é"), std::string(101, 'a')})
    EXPECT_FALSE(is_valid_model_name(bad)) << bad;
  EXPECT_TRUE(is_valid_model_name(std::string(100, 'a')));
  EXPECT_TRUE(is_valid_effort_name("xhigh"));
  for (const auto* bad : {"", "High", "a1", "abcdefghijklmnopq"}) EXPECT_FALSE(is_valid_effort_name(bad)) << bad;
  for (const auto* good : {"abc-DEF_123", "0a"}) EXPECT_TRUE(is_safe_resume_id(good)) << good;
  for (const auto* bad : {"", "-x", "a b", "a;b", "--config=x", "a/b"}) EXPECT_FALSE(is_safe_resume_id(bad)) << bad;
}

TEST(AgentDetection, SearchFoldersAndLookup) {
  EXPECT_EQ(merge_search_folders("/usr/bin:/bin", "/home/u/.local/bin:/usr/bin", "/home/u"),
            (std::vector<std::string>{"/usr/bin", "/bin", "/home/u/.local/bin", "/home/u/.claude/local",
                                      "/home/u/.npm-global/bin", "/home/u/.bun/bin", "/home/u/.volta/bin",
                                      "/home/u/.cargo/bin", "/usr/local/bin", "/opt/homebrew/bin"}));
  EXPECT_EQ(merge_search_folders(":/a::/b:", "", ""),
            (std::vector<std::string>{"/a", "/b", "/usr/local/bin", "/opt/homebrew/bin"}));
  EXPECT_EQ(login_print_command("/usr/local/bin/fish"), "printf %s (string join : $PATH)");
  EXPECT_EQ(login_print_command("/bin/sh"), "printf %s \"$PATH\"");
  EXPECT_EQ(login_print_command("/bin/sh").size(), 17u);

  TempDir dir;
  const auto plain = dir.path() / "plain";
  const auto exec = dir.path() / "exec";
  const auto linked = dir.path() / "linked";
  std::filesystem::create_directories(plain);
  std::filesystem::create_directories(linked);
  write_file_text(plain / "claude", "not executable");
  script(exec, "claude", "true");
  std::filesystem::create_directory(exec / "codex");  // a folder is no executable
  std::filesystem::create_symlink(exec / "claude", linked / "codex");
  EXPECT_EQ(find_executable({plain.string(), exec.string() + "/"}, "claude"), exec / "claude");
  EXPECT_EQ(find_executable({exec.string(), linked.string()}, "codex"), linked / "codex");
  EXPECT_EQ(find_executable({plain.string()}, "claude"), std::nullopt);

  const auto shell = script(dir.path(), "shell", "[ \"$1\" = -lc ] && printf '  /from/login:/x  '");
  EXPECT_EQ(run_sync(ask_login_shell(shell.string())), "/from/login:/x");
  const auto failing = script(dir.path(), "failing", "echo /x; exit 1");
  EXPECT_EQ(run_sync(ask_login_shell(failing.string())), std::nullopt);
  EXPECT_EQ(run_sync(ask_login_shell((dir.path() / "missing").string())), std::nullopt);
}

TEST(AgentDetection, DisplayPathsAndPrompts) {
  EXPECT_EQ(display_path("/home/u/.local/bin/claude", "/home/u"), "~/.local/bin/claude");
  EXPECT_EQ(display_path("/home/u/.local/bin/claude", "/home/u/"), "~/.local/bin/claude");
  EXPECT_EQ(display_path("/home/user2/bin/claude", "/home/u"), "/home/user2/bin/claude");
  EXPECT_EQ(display_path("/usr/bin/codex", "/home/u"), "/usr/bin/codex");
  EXPECT_EQ(display_path("/usr/bin/codex", ""), "/usr/bin/codex");

  for (const auto* batch : {"C:/x/CLAUDE.CMD", "/a/b.bat"}) EXPECT_TRUE(is_batch_script(batch)) << batch;
  for (const auto* other : {"/a/claude", "/a/.cmd", "/a/b.cmdx", "..", "/a/"})
    EXPECT_FALSE(is_batch_script(other)) << other;

  Conversation c;
  c.database = "shop";
  c.connection_name = "Prod";
  c.server_version = "";
  const auto prompt = build_system_prompt(c);
  EXPECT_NE(prompt.find(
                "This session reads the database \"shop\" on the connection \"Prod\" (PostgreSQL, unknown version).\n"),
            std::string::npos);
  EXPECT_NE(prompt.find("```where public.orders   -> a condition"), std::string::npos);
  EXPECT_NE(prompt.find("```sql                    -> statements for the SQL console of the \"shop\" database\n"),
            std::string::npos);
  EXPECT_FALSE(prompt.ends_with("\n"));
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 7);
  c.purpose = Purpose::Inline;
  c.table = "sales.orders";
  const auto inline_prompt = build_system_prompt(c);
  Conversation chat_twin;
  chat_twin.database = c.database;
  chat_twin.connection_name = c.connection_name;
  chat_twin.table = c.table;
  EXPECT_EQ(inline_prompt.size(), build_system_prompt(chat_twin).size() + 124);
  EXPECT_TRUE(
      inline_prompt.ends_with("\nReply with exactly one fenced block (the condition or the complete SQL asked for) and "
                              "at most one short sentence before it."));
  EXPECT_NE(inline_prompt.find(" The user is looking at the table \"sales.orders\"."), std::string::npos);

  const auto claude = claude_command_line("U", "H", PromptArg{true, "/p/x.txt"}, "r", "m", "e");
  EXPECT_EQ(std::vector<std::string>(claude.end() - 8, claude.end()),
            (std::vector<std::string>{"--append-system-prompt-file", "/p/x.txt", "--model", "m", "--effort", "e",
                                      "--resume", "r"}));
  const auto codex = codex_command_line("/w", "U", std::nullopt, std::nullopt, "m", "e");
  EXPECT_EQ(std::vector<std::string>(codex.end() - 5, codex.end()),
            (std::vector<std::string>{"-m", "m", "-c", "model_reasoning_effort=\"e\"", "-"}));
  EXPECT_EQ(std::count(codex.begin(), codex.end(), "--disable"), 16);
  EXPECT_NE(std::find(codex.begin(), codex.end(), "mcp_servers.pelmora.bearer_token_env_var=\"PELMORA_MCP_TOKEN\""),
            codex.end());

  TempDir dir;
  const auto file = write_prompt_file(dir.path() / "assistant", "abc", "prompt text");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.value(), dir.path() / "assistant-prompts" / "abc.txt");
  EXPECT_EQ(read_file_text(file.value()), "prompt text");
}

TEST(AgentDetection, ReportsBothAgentsAndFillsTheCache) {
  TempDir dir;
  EnvGuard env(
      {{"CLAUDE_CONFIG_DIR", (dir.path() / "claude").string()}, {"CODEX_HOME", (dir.path() / "codex").string()}});
  auto app = std::make_shared<RecordingApp>();
  auto state = make_assistant_state(dir.path() / "assistant", app);
  {
    std::lock_guard lock(state->path_cache_mutex);
    state->agent_path_cache[AgentKind::Codex] = "/stale/codex";
  }
  const auto list = run_sync(assistant_detect(state));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "claude");
  EXPECT_EQ(list[1]["name"], "Codex");
  std::vector<std::string> keys;
  for (const auto& [k, v] : list[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "path", "version", "error", "models", "efforts",
                                            "defaultModel", "defaultEffort"}));
  // Whatever this machine has installed, the cache now holds exactly what was found.
  std::lock_guard lock(state->path_cache_mutex);
  for (int i = 0; i < 2; ++i) {
    const auto agent = i == 0 ? AgentKind::Claude : AgentKind::Codex;
    EXPECT_EQ(state->agent_path_cache.contains(agent), !list[i]["path"].is_null());
    if (list[i]["path"].is_null()) {
      EXPECT_TRUE(list[i]["models"].empty());
      EXPECT_TRUE(list[i]["efforts"].empty());
    }
  }
}

}  // namespace
}  // namespace pelmora::testing

namespace pelmora::testing {
namespace {

// The real programs from npm (@anthropic-ai/claude-code, @openai/codex: some 700 MB together, so not
// part of the usual run): set PELMORA_TEST_AGENT_BIN to a folder holding their claude and codex.
TEST(RealAgentPrograms, AnswerTheVersionProbeOffline) {
  const auto bin = test_env("PELMORA_TEST_AGENT_BIN");
  if (!bin) GTEST_SKIP() << "PELMORA_TEST_AGENT_BIN not set";
  TempDir home;
  EnvGuard env({{"CODEX_HOME", (home.path() / "codex").string()}});
  std::filesystem::create_directories(home.path() / "codex");
  for (const auto* name : {"claude", "codex"}) {
    SCOPED_TRACE(name);
    const auto probe = run_sync(probe_version(std::filesystem::path(*bin) / name, std::getenv("PATH")));
    EXPECT_EQ(probe.error, std::nullopt);
    ASSERT_TRUE(probe.version);
    EXPECT_TRUE(std::regex_match(*probe.version, std::regex(R"(\d+\.\d+\.\d+)"))) << *probe.version;
  }
}

}  // namespace
}  // namespace pelmora::testing
