#pragma once
// A client tool run as a child process: its own session and process group (so a kill reaches the
// workers it forks and it never reads from a terminal), standard input from the null device, standard
// output and error on pipes, and an exit that can be awaited. Dropping the handle before the exit was
// reaped kills the whole group and reaps the leader.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "error/result.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

struct ChildExit {
  bool exited = false;  // ended normally (else by a signal)
  int code = 0;         // the exit code when it ended normally, else the signal number
};

// This process's environment as "NAME=value" texts.
std::vector<std::string> current_environment();

class ToolProcess {
 public:
  // The environment entries are "NAME=value" texts, given whole. The error is the system's text.
  static Result<std::unique_ptr<ToolProcess>> spawn(const std::string& path, const std::vector<std::string>& args,
                                                    const std::vector<std::string>& env, bool capture_stderr);
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;
  ~ToolProcess();

  pid_t pid() const { return pid_; }
  // The read ends of the pipes, moved out once; the standard error pipe exists only when captured.
  asio::posix::stream_descriptor take_stdout();
  std::optional<asio::posix::stream_descriptor> take_stderr();

  // SIGKILL to the whole process group; false when the signal could not be sent.
  bool kill_group();
  // Waits until the leader ends and reaps it; the error is the system's text.
  Task<Result<ChildExit>> wait();

 private:
  ToolProcess() = default;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  int pidfd_ = -1;
};

}  // namespace pelmora
