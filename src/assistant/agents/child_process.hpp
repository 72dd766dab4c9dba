#pragma once
// A child process started without a shell, with its three standard streams piped, killed when its
// handle is dropped while it still runs, and reaped in the background so that no zombie remains.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "error/result.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  std::map<std::string, std::string> set_env;  // after the inherited ones
  std::vector<std::string> remove_env;
  bool null_stdin = false;  // else a pipe
  bool pipe_stdout = true;
  bool pipe_stderr = true;
};

// How a child ended, as raw wait status.
struct ExitStatus {
  int raw = 0;
  bool success() const;
  // "exit status: 1", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)"
  std::string text() const;
};

class ChildProcess {
 public:
  // Starts the program; the error is the system's text.
  static Result<std::unique_ptr<ChildProcess>> spawn(const SpawnOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::unique_ptr<asio::posix::stream_descriptor> take_stdin() { return std::move(stdin_); }
  std::unique_ptr<asio::posix::stream_descriptor> take_stdout() { return std::move(stdout_); }
  std::unique_ptr<asio::posix::stream_descriptor> take_stderr() { return std::move(stderr_); }

  // The exit status once it has ended (not waiting).
  std::optional<ExitStatus> try_wait();
  // Waits at most `limit`; none when it still runs.
  Task<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);
  // Sends SIGKILL unless it has already been reaped.
  void kill();

 private:
  ChildProcess() = default;
  // A task that waits for the killed child, so that it does not stay a zombie.
  static void reap_later(pid_t pid);
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  std::unique_ptr<asio::posix::stream_descriptor> stdin_, stdout_, stderr_;
};

// The system's text of a failed start: "No such file or directory (os error 2)".
std::string os_error_text(const AppError& error);

// Kills the child and waits for it in the background, with no time limit.
void reap_in_background(std::unique_ptr<ChildProcess> child);

// Reads a stream to its end (or its first error).
Task<std::string> read_to_end(asio::posix::stream_descriptor& stream);

}  // namespace pelmora
