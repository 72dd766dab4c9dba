#pragma once
// An agent tool's process during the turns of a conversation: the child, its standard input while it
// is open, and the last 4096 bytes it wrote to standard error.
#include <memory>
#include <mutex>
#include <string>

#include "assistant/agents/child_process.hpp"
#include "state/running_operations.hpp"

namespace pelmora {

struct StderrTail {
  static constexpr std::size_t kLimit = 4096;
  std::mutex m;
  std::string bytes;
  void append(std::string_view more);
  std::string copy() {
    std::lock_guard lock(m);
    return bytes;
  }
  // Woken when the collector has read the pipe to its end.
  std::shared_ptr<Notifier::Wait> collected = std::make_shared<Notifier::Wait>();
};

struct AgentProcess {
  std::unique_ptr<ChildProcess> child;  // killed when dropped while it still runs
  std::unique_ptr<asio::posix::stream_descriptor> stdin_pipe;
  std::shared_ptr<StderrTail> stderr_tail = std::make_shared<StderrTail>();
};

// Collects the standard-error tail until the pipe ends.
Task<void> collect_stderr_tail(std::unique_ptr<asio::posix::stream_descriptor> pipe, std::shared_ptr<StderrTail> tail);

}  // namespace pelmora
