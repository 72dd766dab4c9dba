/*
 * Finds out which agents are installed and whether they run, and reports this to the page as a
 * JSON array. For each agent, assistant_detect resolves the path, has probe_version run the
 * executable with the login shell's PATH, and adds the models and efforts read from the agent's
 * settings. The text helpers reduce the program's output to one version or error line and shorten
 * paths under the home folder. At the end the resolved paths replace those in the state's cache.
 */
#include "assistant/detect/detect.hpp"

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "assistant/agents/child_process.hpp"
#include "assistant/detect/login_path.hpp"
#include "assistant/detect/settings.hpp"
#include "assistant/state.hpp"
#include "logging/log.hpp"
#include "runtime/first_of.hpp"
#include "util/files.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

namespace {
using Json = nlohmann::ordered_json;

// Returns the first line with visible text, trimmed, or nothing if the text is empty or all blank.
// A last line without a newline counts too.
std::optional<std::string> first_nonblank_line(std::string_view text) {
  while (!text.empty()) {
    const auto lf = text.find('\n');
    const auto line = trim_whitespace(text.substr(0, lf));
    if (!line.empty()) return std::string(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return std::nullopt;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

// Picks the first word that starts with a digit, after any leading "v", and contains a dot. From
// "tool v1.2.3, stable" it skips "tool", strips "v1.2.3," to "1.2.3," and then drops the comma,
// giving "1.2.3". If no word qualifies, the whole trimmed line is returned.
std::string version_from_line(std::string_view line) {
  line = trim_whitespace(line);
  std::string_view rest = line;
  while (!rest.empty()) {
    const auto start = rest.find_first_not_of(" \t\r\n\v\f");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = rest.find_first_of(" \t\r\n\v\f");
    std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    while (!word.empty() && word.front() == 'v') word.remove_prefix(1);
    if (word.empty() || word.front() < '0' || word.front() > '9' || word.find('.') == std::string_view::npos) continue;
    while (!word.empty() && !ascii_alnum(word.back())) word.remove_suffix(1);
    return std::string(word);
  }
  return std::string(line);
}

std::string display_path(const std::filesystem::path& path, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  // Compares whole path components, not characters: with home "/home/u", "/home/u/bin/x" becomes
  // "~/bin/x" but "/home/user/x" stays as it is. An empty home skips the shortening.
  if (!home.empty()) {
    const std::filesystem::path h(home);
    auto p = path.begin();
    bool inside = true;
    for (auto it = h.begin(); it != h.end(); ++it, ++p) {
      if (it->empty()) continue;  // a trailing slash
      if (p == path.end() || *p != *it) {
        inside = false;
        break;
      }
    }
    // A path equal to the home folder has no components left and is shown in full.
    if (inside && p != path.end()) {
      std::filesystem::path rest;
      for (; p != path.end(); ++p) rest /= *p;
      return "~/" + utf8_lossy(rest.string());
    }
  }
  return utf8_lossy(path.string());
}

// Yields either a version or an error text, never both. One five-second deadline covers reading
// the output and waiting for the exit.
Task<VersionProbe> probe_version(std::filesystem::path executable, std::string path_env) {
  SpawnOptions options;
  options.program = executable;
  options.args = {"--version"};
  options.null_stdin = true;
  options.set_env["PATH"] = path_env;
  auto spawned = ChildProcess::spawn(options);
  if (!spawned.ok()) {
    co_return VersionProbe{std::nullopt, fmt::format("couldn't run it: {}", os_error_text(spawned.error()))};
  }
  auto child = std::move(spawned).value();
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(5));
  boost::system::error_code ec;
  // Both pipes are drained at the same time; reading one to its end first could leave the child
  // blocked on the other once that pipe fills up.
  auto outputs = co_await first_of(read_to_end(*out) && read_to_end(*err),
                                   timer.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
  std::optional<ExitStatus> status;
  if (outputs.index() == 0) {
    // Closed pipes don't prove that the child has exited, so the wait gets what remains of the
    // deadline: output ending after 2 seconds leaves about 3. The clamp to zero avoids a negative
    // wait when the time is just used up.
    const auto left = timer.expiry() - std::chrono::steady_clock::now();
    status = co_await child->wait_for(
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(0)));
  }
  // Status is empty both when the timer won and when the child outlasted the remaining time, so
  // the two cases share this message.
  if (!status) co_return VersionProbe{std::nullopt, "`--version` didn't answer within 5 seconds"};
  auto& [stdout_text, stderr_text] = std::get<0>(outputs);
  if (!status->success()) {
    // Errors normally go to stderr, so it is tried first, then stdout; if both are blank, the exit
    // status itself is the message.
    auto line = first_nonblank_line(utf8_lossy(stderr_text));
    if (!line) line = first_nonblank_line(utf8_lossy(stdout_text));
    if (line) co_return VersionProbe{std::nullopt, fmt::format("`--version` failed: {}", *line)};
    co_return VersionProbe{std::nullopt, fmt::format("`--version` failed ({})", status->text())};
  }
  const auto line = first_nonblank_line(utf8_lossy(stdout_text));
  if (!line) co_return VersionProbe{std::nullopt, "`--version` printed nothing"};
  co_return VersionProbe{version_from_line(*line), std::nullopt};
}

Task<Json> assistant_detect(std::shared_ptr<AssistantState> state) {
  Json list = Json::array();
  std::vector<std::pair<AgentKind, std::optional<std::filesystem::path>>> found;
  std::vector<std::string> lines;
  const auto home = home_folder();
  for (auto agent : {AgentKind::Claude, AgentKind::Codex}) {
    Json info = Json::object();
    info["id"] = std::string(agent_id(agent));
    info["name"] = std::string(agent_display_name(agent));
    const auto path = co_await resolve_agent_path(agent);
    found.emplace_back(agent, path);
    if (!path) {
      // A null path with a null error means the agent isn't installed; an agent that was found but
      // failed to run has both set.
      info["path"] = nullptr;
      info["version"] = nullptr;
      info["error"] = nullptr;
      info["models"] = Json::array();
      info["efforts"] = Json::array();
      info["defaultModel"] = nullptr;
      info["defaultEffort"] = nullptr;
      list.push_back(std::move(info));
      continue;
    }
    // Agents are probed one after another, so each unresponsive one can add about five seconds to
    // the answer.
    const auto probe = co_await probe_version(*path, co_await login_shell_path());
    const auto shown = display_path(*path, home);
    const auto settings = read_agent_settings(agent);
    info["path"] = shown;
    info["version"] = opt(probe.version);
    info["error"] = opt(probe.error);
    Json models = Json::array();
    for (const auto& m : settings.models) models.push_back(to_json(m));
    info["models"] = std::move(models);
    info["efforts"] = settings.efforts;
    info["defaultModel"] = opt(settings.model);
    info["defaultEffort"] = opt(settings.effort);
    list.push_back(std::move(info));
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    const auto name = agent_display_name(found[i].first);
    // Each pass of the loop above appended one entry to both found and list, so the same index
    // means the same agent.
    const auto& info = list[i];
    if (!found[i].second) log::info(log::target::assistant, "{} not found", name);
    else if (info["error"].is_null())
      log::info(log::target::assistant, "{} {} found at {}", name,
                info["version"].is_null() ? std::string("(version unknown)") : info["version"].get<std::string>(),
                info["path"].get<std::string>());
    else
      log::warn(log::target::assistant, "{} found at {} but didn't run: {}", name, info["path"].get<std::string>(),
                info["error"].get<std::string>());
  }
  {
    std::lock_guard lock(state->path_cache_mutex);
    for (const auto& [agent, path] : found) {
      // A path is cached even if its version probe failed. An agent no longer found is erased, so
      // a stale path from an earlier detection doesn't linger.
      if (path) state->agent_path_cache[agent] = *path;
      else state->agent_path_cache.erase(agent);
    }
  }
  co_return list;
}

}  // namespace pelmora
