/*
 * Helpers with which tests make temporary folders, read and write files and run other programs. A
 * test can start its own program again through run_child and self_exe; the new process then finds
 * its work by name in a table that was filled before main, and run_child_main runs it in place of
 * the tests.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace pelmora::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pelmora-test-XXXXXX").string();
  // mkdtemp writes the final name over the X characters, so it needs a buffer of its own that can
  // be changed.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failures without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ChildResult run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) envs.emplace_back(*e);
  for (const auto& extra : env) {
    // The name keeps its '=', so "TZ=UTC" replaces "TZ=..." but leaves "TZDIR=..." alone. Each
    // entry must therefore contain one.
    const auto name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(envs, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
    envs.push_back(extra);
  }
  std::vector<char*> cargv, cenv;
  // posix_spawn wants writable char pointers. They point into args and envs, which must not change
  // from here on.
  std::vector<std::string> args = argv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  // The parent's write end has to be closed after the spawn, or the read loop would not see the
  // end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("spawn failed");
  }
  ChildResult result;
  char buf[4096];
  // Reads to the end before waiting: a child that fills the pipe would block, and waitpid with it.
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string self_exe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

namespace {
std::map<std::string, void (*)()>& child_mains() {
  // A static inside the function is built on first use, so initialisers in other source files can
  // add work in whatever order they run.
  static std::map<std::string, void (*)()> mains;
  return mains;
}
}  // namespace

// False when the name is taken; the first function stays.
bool add_child_main(const std::string& name, void (*main)()) { return child_mains().emplace(name, main).second; }

std::optional<int> run_child_main(int argc, char** argv) {
  constexpr std::string_view flag = "--child=";
  if (argc < 2 || !std::string_view(argv[1]).starts_with(flag)) return std::nullopt;
  const auto it = child_mains().find(std::string(std::string_view(argv[1]).substr(flag.size())));
  if (it == child_mains().end()) {
    std::fprintf(stderr, "no child work named %s\n", argv[1]);
    return 2;
  }
  it->second();
  return 0;
}

std::string read_file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string run_capture(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // On this path `status` is left untouched.
  if (pipe == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace pelmora::testing
