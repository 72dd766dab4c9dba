/*
 * Starts a client program with posix_spawn, hands its output pipes to asio, and waits for it or
 * kills it. The ToolProcess that spawn returns owns the read ends of the pipes, a process
 * descriptor and the duty to reap the child. take_stdout and take_stderr pass a pipe on to the
 * caller, wait reaps the child, and the destructor kills and reaps one that was not waited for to
 * the end. reaped_ ties these together: once it is set the process id may belong to another
 * process and must not be signalled.
 */
#include "dump/tool_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

extern char** environ;

namespace pelmora {

namespace {

// Resetting to -1 makes a second call harmless, where closing the old number again could hit an
// unrelated descriptor.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Frees the spawn attributes and file actions however the start ends.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The pointers borrow from texts, which must outlive the result and stay unchanged. The closing
// null marks the end of the array for posix_spawn.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

Result<std::unique_ptr<ToolProcess>> ToolProcess::spawn(const std::string& path, const std::vector<std::string>& args,
                                                        const std::vector<std::string>& env, bool capture_stderr) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps other children started meanwhile from inheriting the pipe; a stray write end
  // would hold back end of file. The copies made by dup2 do not carry the flag, so this child
  // keeps its own.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return AppError::message(std::strerror(errno));
  if (capture_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return AppError::message(std::strerror(e));
  }

  SpawnSetup setup;
  // A program that reads its standard input gets end of file at once instead of waiting.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], 1);
  if (capture_stderr) {
    posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // A session of its own: its own process group, and no controlling terminal to prompt on.
  sigset_t defaults;
  // Ignored signals and the signal mask survive exec, so both are reset for the child to react to
  // signals in the default way.
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &no_mask);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_texts;
  argv_texts.reserve(args.size() + 1);
  argv_texts.push_back(path);
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto env_texts = env;
  auto argv = c_strings(argv_texts);
  auto envp = c_strings(env_texts);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  ::close(out_pipe[1]);
  // While the parent held a write end, reading would never reach end of file.
  if (capture_stderr) ::close(err_pipe[1]);
  // posix_spawn returns the error number itself, so rc is used and not errno.
  if (rc != 0) {
    ::close(out_pipe[0]);
    if (capture_stderr) ::close(err_pipe[0]);
    return AppError::message(std::strerror(rc));
  }

  std::unique_ptr<ToolProcess> child(new ToolProcess());
  child->pid_ = pid;
  child->stdout_fd_ = out_pipe[0];
  child->stderr_fd_ = capture_stderr ? err_pipe[0] : -1;
  // This is -1 where the kernel offers no process descriptors; wait then polls.
  child->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return child;
}

ToolProcess::~ToolProcess() {
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  close_fd(pidfd_);
  // A wait that was abandoned partway leaves reaped_ false, so the child is still killed and
  // collected here. The waitpid call blocks until the child has ended.
  if (pid_ > 0 && !reaped_) {
    kill_group();
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// Can be used once: the returned descriptor now owns the pipe and closes it.
asio::posix::stream_descriptor ToolProcess::take_stdout() {
  asio::posix::stream_descriptor d(Runtime::get().executor(), stdout_fd_);
  stdout_fd_ = -1;
  return d;
}

std::optional<asio::posix::stream_descriptor> ToolProcess::take_stderr() {
  if (stderr_fd_ < 0) return std::nullopt;
  asio::posix::stream_descriptor d(Runtime::get().executor(), stderr_fd_);
  stderr_fd_ = -1;
  return d;
}

bool ToolProcess::kill_group() {
  if (pid_ <= 0 || reaped_) return false;
  // The leader is not reaped yet, so its id still names its group.
  if (::kill(-pid_, SIGKILL) == 0) return true;
  return ::kill(pid_, SIGKILL) == 0;
}

Task<Result<ChildExit>> ToolProcess::wait() {
  int status = 0;
  for (;;) {
    // Asking without blocking first finds a child that has already ended, and each wake-up below
    // comes back here to collect the status.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) co_return AppError::message(std::strerror(errno));
    if (pidfd_ >= 0) {
      // The process descriptor turns readable once the process has ended.
      asio::posix::stream_descriptor watch(Runtime::get().executor(), ::dup(pidfd_));
      boost::system::error_code ec;
      co_await watch.async_wait(asio::posix::stream_descriptor::wait_read,
                                asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return AppError::message(ec.message());
    } else {
      asio::steady_timer t(Runtime::get().executor(), std::chrono::milliseconds(20));
      co_await t.async_wait(asio::use_awaitable);
    }
  }
  // Set only once waitpid has collected the child, because from then on the id can be reused.
  reaped_ = true;
  if (WIFEXITED(status)) co_return ChildExit{true, WEXITSTATUS(status)};
  // For a child ended by a signal the second value is the signal number, so SIGKILL gives false
  // and 9.
  co_return ChildExit{false, WTERMSIG(status)};
}

}  // namespace pelmora
