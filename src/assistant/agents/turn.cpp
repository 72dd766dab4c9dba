/*
 * Passes a user's message to the conversation's agent, starting a process for it where needed.
 * assistant_send makes sure the tool server runs, finds the executable and builds the system
 * prompt; under the turn mutex it then refuses a second turn, builds the command line, spawns the
 * process with a detached reader on its output and writes the message. Codex gets a new process
 * for each message and its input is closed afterwards, while a Claude Code process stays in the
 * slot and receives one JSON line per message. The turn becomes active only after the write has
 * succeeded; the readers in stream.cpp clear it under the same mutex.
 */
#include "assistant/agents/turn.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "assistant/agents/agent_process.hpp"
#include "assistant/agents/stream.hpp"
#include "assistant/detect/login_path.hpp"
#include "assistant/mcp/tool_server.hpp"
#include "assistant/state.hpp"
#include "logging/log.hpp"
#include "util/files.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

namespace {

// The token travels in the child's environment. The command lines carry only this variable's name,
// so the token does not appear among the arguments.
constexpr std::string_view kTokenVariable = "PELMORA_MCP_TOKEN";
// Each entry becomes a "--disable" pair on the Codex command line. The size must match the list:
// too large a number would leave empty names at the end, which would be passed on as well.
constexpr std::array<std::string_view, 16> kCodexDisabled = {"shell_tool",
                                                             "unified_exec",
                                                             "apps",
                                                             "plugins",
                                                             "remote_plugin",
                                                             "browser_use",
                                                             "browser_use_external",
                                                             "browser_use_full_cdp_access",
                                                             "computer_use",
                                                             "in_app_browser",
                                                             "image_generation",
                                                             "view_image",
                                                             "multi_agent",
                                                             "hooks",
                                                             "skill_mcp_dependency_install",
                                                             "tool_suggest"};

std::string random_simple_uuid() { return new_bearer_token().substr(0, 32); }

// A folder that already exists is no error, so this can run before every start.
Status create_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return AppError::io_from(ec);
  return ok_status();
}

// The process is shared with the turn slot, while its output pipe has one owner, the reader
// coroutine it is moved into.
struct Spawned {
  std::shared_ptr<AgentProcess> process;
  std::unique_ptr<asio::posix::stream_descriptor> stdout_pipe;
};

Task<Result<Spawned>> spawn_agent_process(AssistantState& state, const std::filesystem::path& executable,
                                          std::vector<std::string> args, const std::string& token, AgentKind agent) {
  // The child starts in this folder, so it has to exist before the spawn.
  PELMORA_CO_TRY(auto created, create_folder(state.workdir));
  (void)created;
  SpawnOptions options;
  options.program = executable;
  options.args = std::move(args);
  options.cwd = state.workdir;
  // Set variables are applied after the inherited ones, so this search path replaces the one
  // Pelmora itself was started with.
  options.set_env["PATH"] = co_await login_shell_path();
  options.remove_env = {"CLAUDECODE"};
  options.set_env[std::string(kTokenVariable)] = token;
  const auto name = agent_display_name(agent);
  auto child = ChildProcess::spawn(options);
  if (!child.ok()) {
    co_return AppError::assistant(fmt::format("Couldn't start {}: {}", name, os_error_text(child.error())));
  }
  log::info(log::target::assistant_agents, "started {} from {} (pid {})", name, executable.string(),
            child.value()->pid());
  auto process = std::make_shared<AgentProcess>();
  process->child = std::move(child).value();
  process->stdin_pipe = process->child->take_stdin();
  auto out = process->child->take_stdout();
  auto err = process->child->take_stderr();
  // Returning here drops the last handle to the child, which kills it if it still runs.
  if (!process->stdin_pipe || !out || !err) co_return AppError::assistant(fmt::format("Couldn't talk to {}.", name));
  // Standard error is drained from the start, so a child that writes a lot does not block on a
  // full pipe. finish_agent_process reads the kept tail for its error text.
  spawn_detached(collect_stderr_tail(std::move(err), process->stderr_tail));
  co_return Spawned{std::move(process), std::move(out)};
}

// Writes all of the text; the error's text on failure.
Task<std::optional<std::string>> write_input(asio::posix::stream_descriptor& pipe, std::string text) {
  // The text is a by-value parameter, so the buffer lives in the coroutine's frame until the write
  // is complete.
  boost::system::error_code ec;
  const auto n = co_await asio::async_write(pipe, asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return ec.message();
  if (n < text.size()) co_return std::string("failed to write whole buffer");
  co_return std::nullopt;
}

}  // namespace

std::string build_system_prompt(const Conversation& c) {
  // A version of "16.2" gives "PostgreSQL 16.2"; a missing or empty one is stated as unknown.
  const auto version = c.server_version && !c.server_version->empty() ? fmt::format("PostgreSQL {}", *c.server_version)
                                                                      : std::string("PostgreSQL, unknown version");
  const auto table_sentence =
      c.table ? fmt::format(" The user is looking at the table \"{}\".", *c.table) : std::string();
  // The line on the "where" block needs some table name, so a sample one stands in when no table
  // is open. The sentence about what the user is looking at is left out in that case.
  const auto table = c.table.value_or("public.orders");
  // The placeholders are filled by position: database, connection, version, table sentence, table,
  // and the database once more for the console line. Changing the text means keeping the arguments
  // in step.
  std::string prompt = fmt::format(
      "You are the Assistant inside Pelmora, a desktop PostgreSQL client. You write SQL for the user.\n"
      "This session reads the database \"{}\" on the connection \"{}\" ({}).{}\n"
      "Tools: the pelmora tools are your only access to the data, and they are read-only. Learn the schema with "
      "list_tables and describe_table before writing SQL; never guess table, column or type names. Check plans with "
      "explain when performance matters. Dry-run queries with dry_run before proposing them. Reading row values may "
      "ask the user first; ask only when names and types are not enough.\n"
      "You cannot change data. When a request needs a write, propose the SQL; it runs only when the user presses Run.\n"
      "Answer format: short prose (two to four sentences, no headings, no tables), then each proposal in its own "
      "fenced "
      "block:\n"
      "```where {}   -> a condition for the table's WHERE field (no WHERE keyword), for that table\n"
      "```sql                    -> statements for the SQL console of the \"{}\" database\n"
      "Write PostgreSQL SQL: quote identifiers that need it, use explicit casts for literals of special types, and "
      "prefer one statement per proposal unless the task needs several.",
      c.database, c.connection_name, version, table_sentence, table, c.database);
  if (c.purpose == Purpose::Inline)
    prompt +=
        "\nReply with exactly one fenced block (the condition or the complete SQL asked for) and at most one short "
        "sentence before it.";
  return prompt;
}

// Decides how assistant_send delivers the system prompt: a batch script gets it through a file or
// standard input, other programs as an argument.
bool is_batch_script(const std::filesystem::path& executable) {
  const auto name = executable.filename().string();
  if (name.empty() || name == "..") return false;
  const auto dot = name.rfind('.');
  // A name whose only dot comes first has no extension: ".cmd" is not a batch script, while
  // "claude.CMD" has its dot at 6 and gives "cmd" after lowering.
  if (dot == std::string::npos || dot == 0) return false;
  auto ext = name.substr(dot + 1);
  // The parameter is unsigned because std::tolower is undefined for negative values other than
  // EOF, which a plain char above 127 can become.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return ext == "bat" || ext == "cmd";
}

Result<std::filesystem::path> write_prompt_file(const std::filesystem::path& workdir,
                                                const std::string& agent_session_id, const std::string& prompt) {
  // The prompts go next to the working folder, not into it: "/a/work" leads to
  // "/a/assistant-prompts". A relative "work" has no parent path and goes through
  // "work/../assistant-prompts".
  const auto folder =
      workdir.has_parent_path() ? workdir.parent_path() / "assistant-prompts" : workdir / ".." / "assistant-prompts";
  PELMORA_CHECK(create_folder(folder));
  const auto path = folder / (agent_session_id + ".txt");
  // One file per conversation, overwritten at each start, so a changed prompt leaves nothing of
  // the old one behind.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << prompt;
  // Closing flushes the buffer, so the check after it also catches a failure that shows only then,
  // such as a full disk.
  out.close();
  if (!out) return AppError::io_message(fmt::format("couldn't write {}", path.string()));
  return path;
}

// Quotes and escapes the text so that it stays one string value within a key=value setting: a"b
// becomes "a\"b". Bytes that are not UTF-8 are replaced, where the default handling would throw.
std::string json_string_literal(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The stream-json formats must match both ends: assistant_send writes the input lines and
// ClaudeLines reads the output. The partial messages option brings the stream_event records from
// which text grows.
std::vector<std::string> claude_command_line(const std::string& url, const std::string& header, const PromptArg& prompt,
                                             const std::optional<std::string>& resume,
                                             const std::optional<std::string>& model,
                                             const std::optional<std::string>& effort) {
  nlohmann::ordered_json server = nlohmann::ordered_json::object();
  server["type"] = "http";
  server["url"] = url;
  server["headers"] = nlohmann::ordered_json::object({{"Authorization", header}});
  nlohmann::ordered_json config = nlohmann::ordered_json::object();
  // The server's name here and "mcp__pelmora" in the allowed tools below belong together; renaming
  // one alone would take the tools off the allowed list.
  config["mcpServers"] = nlohmann::ordered_json::object({{"pelmora", server}});
  std::vector<std::string> args = {"-p",
                                   "--input-format",
                                   "stream-json",
                                   "--output-format",
                                   "stream-json",
                                   "--verbose",
                                   "--include-partial-messages",
                                   "--tools",
                                   "",
                                   "--strict-mcp-config",
                                   "--mcp-config",
                                   config.dump(),
                                   "--allowedTools",
                                   "mcp__pelmora",
                                   "--permission-prompts",
                                   "none",
                                   "--setting-sources",
                                   "",
                                   "--disable-slash-commands"};
  args.emplace_back(prompt.is_file ? "--append-system-prompt-file" : "--append-system-prompt");
  args.push_back(prompt.value);
  // Each option and its value are separate elements. No shell splits or unquotes them, so values
  // with spaces need no quoting.
  if (model) args.insert(args.end(), {"--model", *model});
  if (effort) args.insert(args.end(), {"--effort", *effort});
  if (resume) args.insert(args.end(), {"--resume", *resume});
  return args;
}

// Builds either "exec ..." for a new session or "exec resume ... id -" for an earlier one. The
// --json output is what CodexLines reads.
std::vector<std::string> codex_command_line(const std::filesystem::path& workdir, const std::string& url,
                                            const std::optional<std::string>& developer_instructions,
                                            const std::optional<std::string>& resume,
                                            const std::optional<std::string>& model,
                                            const std::optional<std::string>& effort) {
  std::vector<std::string> args = {"exec"};
  if (resume) args.emplace_back("resume");
  args.insert(args.end(), {"--json", "--skip-git-repo-check", "--ignore-user-config", "--ignore-rules"});
  // Both branches ask for a read-only sandbox, once as a setting and once as an option. Only a new
  // session is told its folder here; a resumed one has just the working directory set by
  // spawn_agent_process.
  if (resume) args.insert(args.end(), {"-c", "sandbox_mode=\"read-only\""});
  else args.insert(args.end(), {"-C", utf8_lossy(workdir.string()), "-s", "read-only"});
  args.insert(args.end(), {"-c", "approval_policy=\"never\""});
  for (auto feature : kCodexDisabled) args.insert(args.end(), {"--disable", std::string(feature)});
  args.insert(args.end(), {"-c", "web_search=\"disabled\""});
  args.insert(args.end(), {"-c", "skills.include_instructions=false"});
  args.insert(args.end(), {"-c", "mcp_servers.pelmora.url=" + json_string_literal(url)});
  // Gives the name of the variable, from which Codex reads the token itself.
  args.insert(args.end(), {"-c", "mcp_servers.pelmora.bearer_token_env_var=" + json_string_literal(kTokenVariable)});
  args.insert(args.end(), {"-c", "mcp_servers.pelmora.default_tools_approval_mode=\"approve\""});
  // Absent for batch scripts, where assistant_send puts the prompt in front of the first message
  // instead.
  if (developer_instructions)
    args.insert(args.end(), {"-c", "developer_instructions=" + json_string_literal(*developer_instructions)});
  if (model) args.insert(args.end(), {"-m", *model});
  if (effort) args.insert(args.end(), {"-c", "model_reasoning_effort=" + json_string_literal(*effort)});
  // The session id is positional and has to come before the final dash, which makes Codex read the
  // message from standard input.
  if (resume) args.push_back(*resume);
  args.emplace_back("-");
  return args;
}

// The id ends up as a command-line argument, where a leading dash would make it an option:
// "--last" is refused, "ab-12_x" is accepted. Apart from that, only ASCII letters, digits, dashes
// and underscores pass.
bool is_safe_resume_id(std::string_view id) {
  if (id.empty() || id.front() == '-') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Returns once the message is written, not when the answer is complete; the answer arrives as
// events. A failure before that point comes back as the returned error and leaves no active turn.
Task<Status> assistant_send(std::shared_ptr<AssistantState> state, std::string agent_session_id, std::string text) {
  PELMORA_CO_TRY(auto conversation, state->find_conversation(agent_session_id));
  PELMORA_CO_TRY(auto port, co_await start_tool_server(state));
  const auto url = tool_server_url(port);
  const auto agent = conversation->agent;
  const auto name = agent_display_name(agent);

  std::optional<std::filesystem::path> executable;
  {
    // A plain mutex that blocks the thread, so it is held only in short scopes without a co_await.
    // The slow search for the program below runs unlocked.
    std::lock_guard lock(state->path_cache_mutex);
    if (auto it = state->agent_path_cache.find(agent); it != state->agent_path_cache.end()) {
      std::error_code ec;
      // A cached path counts only while the file still exists; after an uninstall or a move the
      // search runs again and replaces the entry.
      if (std::filesystem::exists(it->second, ec)) executable = it->second;
    }
  }
  if (!executable) {
    executable = co_await resolve_agent_path(agent);
    if (!executable) co_return AppError::assistant(fmt::format("{} isn't installed, or Pelmora can't find it.", name));
    std::lock_guard lock(state->path_cache_mutex);
    state->agent_path_cache[agent] = *executable;
  }
  const bool batch = is_batch_script(*executable);
  const auto prompt = build_system_prompt(*conversation);
  auto resume = conversation->cli_session_id();
  // An unusable id costs the agent's earlier context but not the message: a new session is started
  // instead.
  if (resume && !is_safe_resume_id(*resume)) {
    log::warn(log::target::assistant_agents,
              "{} session id to resume isn't usable; conversation {} starts a new session", name,
              conversation->agent_session_id);
    resume.reset();
  }

  // Held until the function returns, across the spawn and the write. Events of a fresh process
  // therefore wait in dispatch until active_turn is set, and two sends cannot start a turn
  // together.
  auto guard = co_await conversation->turn_mutex.lock();
  auto& slot = conversation->turn;
  if (slot.active_turn) co_return AppError::assistant("The Assistant is still answering.");
  // Counted before the start is known to succeed, so a failed send leaves a gap in the numbers.
  const auto turn = ++slot.turn_counter;

  if (agent == AgentKind::Codex) {
    std::optional<std::string> instructions;
    std::string input = text;
    // A batch script gets the prompt as part of its input, and only in a new session; a resumed
    // one receives just the message.
    if (!batch) instructions = prompt;
    else if (!resume) input = prompt + "\n\n" + text;
    auto args =
        codex_command_line(state->workdir, url, instructions, resume, conversation->model, conversation->effort);
    PELMORA_CO_TRY(auto spawned, co_await spawn_agent_process(*state, *executable, std::move(args),
                                                              conversation->bearer_token, agent));
    // On failure the slot has not been touched yet, and the new child is killed as its only handle
    // goes out of scope.
    if (auto failed = co_await write_input(*spawned.process->stdin_pipe, input))
      co_return AppError::assistant(fmt::format("Couldn't reach Codex: {}", *failed));
    const auto prefix = random_simple_uuid().substr(0, 8);
    // An earlier Codex process that has not left the slot yet is released here. Its reader then
    // finds a different generation and stops without ending the new turn.
    slot.process.reset();
    slot.process = spawned.process;
    // Assigned before the reader is started, because the reader is handed this number and compares
    // it with the slot from then on.
    slot.process_generation = ++slot.generation_counter;
    spawn_detached(
        read_codex_stream(std::move(spawned.stdout_pipe), prefix, state, conversation, slot.process_generation));
    slot.process->stdin_pipe.reset();  // Codex reads its prompt to the end of input
  } else {
    // A process already in the slot takes the next message as it is. Prompt, model, effort and
    // session id are fixed when it starts, so changes to them reach the agent only with a new
    // process.
    if (!slot.process) {
      PromptArg prompt_arg{false, prompt};
      if (batch) {
        PELMORA_CO_TRY(auto file, write_prompt_file(state->workdir, conversation->agent_session_id, prompt));
        prompt_arg = PromptArg{true, utf8_lossy(file.string())};
      }
      // Doubled braces are literal ones in the format string, so the result is "Bearer
      // ${PELMORA_MCP_TOKEN}". Claude Code puts in the variable's value when it reads the
      // configuration.
      const auto header = fmt::format("Bearer ${{{}}}", kTokenVariable);
      auto args = claude_command_line(url, header, prompt_arg, resume, conversation->model, conversation->effort);
      PELMORA_CO_TRY(auto spawned, co_await spawn_agent_process(*state, *executable, std::move(args),
                                                                conversation->bearer_token, agent));
      slot.process = spawned.process;
      slot.process_generation = ++slot.generation_counter;
      spawn_detached(read_claude_stream(std::move(spawned.stdout_pipe), state, conversation, slot.process_generation));
    }
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["role"] = "user";
    message["content"] = text;
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["type"] = "user";
    line["message"] = std::move(message);
    // Dumping escapes line breaks inside the text, so the message stays on one line and the added
    // line feed ends the record. Bytes that are not UTF-8 are replaced instead of throwing.
    const auto input = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::optional<std::string> failed;
    // Without a pipe nothing can be written, so this is reported in the same way as a failed
    // write.
    if (!slot.process || !slot.process->stdin_pipe) failed = "Broken pipe (os error 32)";
    else failed = co_await write_input(*slot.process->stdin_pipe, input);
    if (failed) {
      // With the slot empty, the next message starts a new process. The old reader finds no
      // process and emits no turn end, so the failure is reported once, by the return value.
      slot.process.reset();  // killed as it goes
      co_return AppError::assistant(fmt::format("Couldn't reach Claude Code: {}", *failed));
    }
  }
  // Set last, because an active turn makes further sends fail until a reader ends it; after an
  // earlier error no reader would do that.
  slot.active_turn = turn;
  co_return ok_status();
}

}  // namespace pelmora
