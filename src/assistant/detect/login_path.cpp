/*
 * Builds one ordered folder list from the inherited PATH, the answer of the user's login shell and
 * some fixed folders, then looks up executables in it or joins it into a PATH. The first caller
 * runs the shell, which can take seconds; later callers read the stored list. A shell that fails
 * or is silent only shortens the list, and that shorter list is stored too.
 */
#include "assistant/detect/login_path.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "assistant/agents/child_process.hpp"
#include "assistant/detect/settings.hpp"
#include "runtime/async_lock.hpp"
#include "runtime/first_of.hpp"
#include "util/files.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  // A value that is not UTF-8 counts as unset, so a broken SHELL leads to /bin/sh and a broken
  // PATH adds no folders.
  if (v == nullptr || !is_valid_utf8(v)) return {};
  return v;
}

// The once-built folder list; an abandoned build leaves it unbuilt, so the next caller builds it.
struct LoginPathCache {
  // Held across the co_await of the shell run, so concurrent first callers start one shell between
  // them; m guards only the brief reads and writes of folders.
  AsyncMutex build_lock;
  std::mutex m;
  std::optional<std::vector<std::string>> folders;
};
LoginPathCache& cache() {
  static LoginPathCache c;
  return c;
}

Task<std::vector<std::string>> search_folders() {
  auto& c = cache();
  {
    std::lock_guard lock(c.m);
    if (c.folders) co_return *c.folders;
  }
  auto guard = co_await c.build_lock.lock();
  {
    // The second look is needed because another caller may have stored the list while this one
    // waited for build_lock.
    std::lock_guard lock(c.m);
    if (c.folders) co_return *c.folders;
  }
  const auto inherited = env_text("PATH");
  auto shell = env_text("SHELL");
  if (shell.empty()) shell = "/bin/sh";
  const auto answer = co_await ask_login_shell(shell);
  auto folders = merge_search_folders(inherited, answer.value_or(""), home_folder());
  std::lock_guard lock(c.m);
  c.folders = folders;
  co_return folders;
}

}  // namespace

std::string login_print_command(std::string_view shell) {
  // In fish PATH is a list, so its pieces are joined with colons to match the form that
  // merge_search_folders splits.
  if (shell.ends_with("fish")) return "printf %s (string join : $PATH)";
  return "printf %s \"$PATH\"";
}

Task<std::optional<std::string>> ask_login_shell(std::string shell) {
  SpawnOptions options;
  options.program = shell;
  options.args = {"-lc", login_print_command(shell)};
  options.null_stdin = true;
  options.pipe_stderr = false;
  auto child = ChildProcess::spawn(options);
  if (!child.ok()) co_return std::nullopt;
  auto out = child.value()->take_stdout();
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(3));
  boost::system::error_code ec;
  auto read = co_await first_of(read_to_end(*out), timer.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
  if (read.index() != 0) co_return std::nullopt;  // the child is killed as it goes
  // This wait has its own 3 seconds, after those of the read: a shell can close its output and
  // still not exit. Output from a shell that ends in failure is dropped.
  const auto status = co_await child.value()->wait_for(std::chrono::seconds(3));
  if (!status || !status->success()) co_return std::nullopt;
  const auto text = std::string(trim_whitespace(utf8_lossy(std::get<0>(read))));
  if (text.empty()) co_return std::nullopt;
  co_return text;
}

// Order is precedence: find_executable takes the first match, so inherited folders win over the
// shell's, and both over the fixed ones. With "/usr/bin:/bin" inherited and "/bin:/opt/x"
// answered, the list starts /usr/bin, /bin, /opt/x.
std::vector<std::string> merge_search_folders(std::string_view inherited, std::string_view shell_answer,
                                              std::string_view home) {
  std::vector<std::string> folders;
  auto add = [&folders](std::string_view folder) {
    // An empty PATH piece, as in "/bin::/usr/bin", would mean the current directory, so it is
    // dropped.
    if (folder.empty()) return;
    for (const auto& f : folders)
      if (f == folder) return;
    folders.emplace_back(folder);
  };
  auto add_path = [&add](std::string_view path) {
    while (true) {
      const auto colon = path.find(':');
      add(path.substr(0, colon));
      if (colon == std::string_view::npos) break;
      path.remove_prefix(colon + 1);
    }
  };
  add_path(inherited);
  add_path(shell_answer);
  if (!home.empty())
    for (const char* rest : {".local/bin", ".claude/local", ".npm-global/bin", ".bun/bin", ".volta/bin", ".cargo/bin"})
      add((std::filesystem::path(home) / rest).string());
  add("/usr/local/bin");
  add("/opt/homebrew/bin");
  return folders;
}

std::optional<std::filesystem::path> find_executable(const std::vector<std::string>& folders, std::string_view name) {
  for (const auto& folder : folders) {
    std::string candidate = folder;
    if (!candidate.ends_with('/')) candidate += '/';
    candidate += name;
    struct stat st {};
    // stat follows symbolic links, so a link to an executable file counts. One execute bit for
    // owner, group or others is enough.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return candidate;
  }
  return std::nullopt;
}

Task<std::string> login_shell_path() {
  const auto folders = co_await search_folders();
  std::string joined;
  for (const auto& f : folders) {
    // Split pieces hold no colon, but a folder built from the home path can. PATH has no way to
    // escape one, so the inherited PATH is given instead.
    if (f.find(':') != std::string::npos) co_return env_text("PATH");
    if (!joined.empty()) joined += ':';
    joined += f;
  }
  co_return joined;
}

Task<std::optional<std::filesystem::path>> resolve_agent_path(AgentKind agent) {
  const auto folders = co_await search_folders();
  co_return find_executable(folders, agent_executable(agent));
}

}  // namespace pelmora
