/*
 * Starts child processes with posix_spawn, connects their standard streams to asio and sees to it
 * that they are reaped. spawn hands the parent's pipe ends to the ChildProcess; after that
 * try_wait is the one place that records the exit status, and wait_for, kill and the destructor
 * all go through it. A child dropped while still running is killed and left to a detached
 * coroutine that waits for it.
 */
#include "assistant/agents/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

extern char** environ;

namespace pelmora {

namespace {

// Owns both ends until one is released; whatever is left closes with the object, also on spawn's
// early error returns.
struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  bool open() {
    int fds[2];
    // Close-on-exec keeps these ends out of children started elsewhere at the same time. The dup2
    // copies made for this child don't carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  int release_read() { return std::exchange(read, -1); }
  int release_write() { return std::exchange(write, -1); }
};

std::string_view signal_name(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGUSR1: return "SIGUSR1";
    case SIGSEGV: return "SIGSEGV";
    case SIGUSR2: return "SIGUSR2";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    default: return "";
  }
}

std::unique_ptr<asio::posix::stream_descriptor> stream_of(int fd) {
  return std::make_unique<asio::posix::stream_descriptor>(Runtime::get().executor(), fd);
}

}  // namespace

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

// On Linux a raw status of 768 gives "exit status: 3" and 9 gives "signal: 9 (SIGKILL)"; a signal
// missing from signal_name shows its number alone.
std::string ExitStatus::text() const {
  if (WIFEXITED(raw)) return fmt::format("exit status: {}", WEXITSTATUS(raw));
  if (WIFSIGNALED(raw)) {
    const int sig = WTERMSIG(raw);
    const auto name = signal_name(sig);
    return fmt::format("signal: {}{}{}", sig, name.empty() ? "" : fmt::format(" ({})", name),
                       WCOREDUMP(raw) ? " (core dumped)" : "");
  }
  return fmt::format("unknown wait status: {}", raw);
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const SpawnOptions& options) {
  // A write to a child that has gone must fail with EPIPE instead of ending this process; the child
  // itself gets the default disposition back below.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  Pipe in, out, err;
  if (!options.null_stdin && !in.open()) return AppError::io_from_errno(errno);
  if (options.pipe_stdout && !out.open()) return AppError::io_from_errno(errno);
  if (options.pipe_stderr && !err.open()) return AppError::io_from_errno(errno);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.null_stdin) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  else posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  if (options.pipe_stdout) posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (options.pipe_stderr) posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string cwd = options.cwd ? options.cwd->string() : std::string();
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // File actions run in the order added, so this must follow the dup2 calls, whose sources
  // normally lie at 3 or above.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // nothing else of this process leaks into the child

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, unlike a handled one, so it has to be reset
  // explicitly.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env_text;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    // Overridden names are dropped here and appended below, so no name appears twice. A name in
    // both remove_env and set_env ends up set.
    bool drop = options.set_env.contains(std::string(name));
    for (const auto& r : options.remove_env) drop = drop || r == name;
    if (!drop) env_text.emplace_back(entry);
  }
  for (const auto& [k, v] : options.set_env) env_text.push_back(fmt::format("{}={}", k, v));
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  // The pointers lead into env_text, which must not change from here until the spawn.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = options.program.string();
  std::vector<std::string> arg_text{program};
  arg_text.insert(arg_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  argv.reserve(arg_text.size() + 1);
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // Does no PATH search, so program must be a path. The error number is the return value; errno is
  // not used.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return AppError::io_from_errno(rc);

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  // Set before the streams are made, so that if one throws, the destructor still kills and reaps
  // the child.
  child->pid_ = pid;
  // The child's ends close when in, out and err go out of scope. If this process kept a write end
  // open, reading the output would never reach its end.
  if (!options.null_stdin) child->stdin_ = stream_of(in.release_write());
  if (options.pipe_stdout) child->stdout_ = stream_of(out.release_read());
  if (options.pipe_stderr) child->stderr_ = stream_of(err.release_read());
  return child;
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  // A reaped pid can be reused by the system, so once the status is known waitpid is not called
  // again.
  if (status_) return status_;
  int raw = 0;
  const auto r = ::waitpid(pid_, &raw, WNOHANG);
  if (r == pid_) status_ = ExitStatus{raw};
  return status_;
}

// Polls every 20 ms and checks the child before the deadline, so a limit of 0 still looks once.
// With a limit of 50 the checks fall near 0, 20, 40 and 60 ms, and the last one gives up.
Task<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (auto s = try_wait()) co_return s;
    if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
    timer.expires_after(std::chrono::milliseconds(20));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

void ChildProcess::kill() {
  // try_wait comes first so that the signal can't hit a stranger that took over the pid.
  if (!try_wait()) ::kill(pid_, SIGKILL);
}

ChildProcess::~ChildProcess() {
  try {
    if (pid_ <= 0 || try_wait()) return;
    ::kill(pid_, SIGKILL);
    reap_later(pid_);
  } catch (const std::exception&) {
    // Without a run time to wait on it, the killed child stays a zombie until the app ends.
  }
}

void ChildProcess::reap_later(pid_t pid) {
  // The pid is a parameter, not a capture: the lambda object is gone when the coroutine resumes,
  // but parameters live in its frame. It gives up after 6000 waits of 50 ms, about five minutes.
  spawn_detached([](pid_t p) -> Task<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int i = 0; i < 6000; ++i) {
      int raw = 0;
      // Zero means still running; both a reaped child and an error end the loop.
      if (::waitpid(p, &raw, WNOHANG) != 0) co_return;
      timer.expires_after(std::chrono::milliseconds(50));
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }(pid));
}

std::string os_error_text(const AppError& error) {
  const auto* io = error.io_error();
  if (io == nullptr) return error.display();
  return io->os_code ? fmt::format("{} (os error {})", io->message, *io->os_code) : io->message;
}

void reap_in_background(std::unique_ptr<ChildProcess> child) {
  if (!child) return;
  child->kill();
  child.reset();  // the destructor waits for it in the background
}

Task<std::string> read_to_end(asio::posix::stream_descriptor& stream) {
  std::string out;
  std::array<char, 8192> buf{};
  for (;;) {
    boost::system::error_code ec;
    const auto n = co_await stream.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    out.append(buf.data(), n);
    // End of file also arrives as an error code, so a failed read looks the same and returns what
    // was gathered so far.
    if (ec) co_return out;
  }
}

}  // namespace pelmora
