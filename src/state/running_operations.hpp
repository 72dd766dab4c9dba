#pragma once
// The running-operations registry: what a cancel request needs to stop each cancellable operation.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "pg/connect/cancel_token.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

// Wakes every task waiting at the moment of the wake-up, and every wait armed before it.
class Notifier {
 public:
  class Wait;
  // Arms a wait: a wake-up from now on completes it, even when it comes before the wait is awaited.
  std::shared_ptr<Wait> arm();
  // Arms a wait that runs `on_wake` on the waking thread instead of resuming a task. It stays armed, until
  // the next wake-up, only while the caller keeps the returned wait.
  std::shared_ptr<Wait> arm(std::function<void()> on_wake);
  void notify_waiters();

 private:
  std::shared_ptr<Wait> armed(std::shared_ptr<Wait> w);
  std::mutex m_;
  std::vector<std::shared_ptr<Wait>> armed_;
};

class Notifier::Wait {
 public:
  Wait();
  explicit Wait(std::function<void()> on_wake);
  ~Wait();
  Task<void> wait();
  void wake();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The cancel target of a database operation: the connection's cancel token and its TLS configuration.
struct QueryCancel {
  CancelToken token;
};
// The cancel target of a dump or restore: the runner holds and kills its child itself.
struct ChildProcessCancel {};

struct RunningOperation {
  std::variant<QueryCancel, ChildProcessCancel> kind;
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::shared_ptr<Notifier> notify;
};

struct CancelHandles {
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::shared_ptr<Notifier> notify;
};

// The map from execution id to entry, behind a plain mutex held for one map operation only.
class RunningOperations {
 public:
  CancelHandles register_query(const std::string& execution_id, CancelToken token);
  CancelHandles register_child(const std::string& execution_id);
  // Puts a new cancel target in place for a running query (a script run that reconnects).
  void replace_query_target(const std::string& execution_id, CancelToken token);
  void unregister(const std::string& execution_id);
  std::optional<RunningOperation> find(const std::string& execution_id);
  // The ids of the running queries whose cancel target is one of these connections.
  std::vector<std::string> queries_on(const std::vector<CancelToken>& connections);
  std::size_t size();

 private:
  CancelHandles insert(const std::string& execution_id, std::variant<QueryCancel, ChildProcessCancel> kind);
  std::mutex m_;
  std::unordered_map<std::string, RunningOperation> ops_;
};

// Removes the registry entry when the work that registered it ends, whatever the outcome.
class RunningGuard {
 public:
  RunningGuard(RunningOperations& ops, std::string id) : ops_(&ops), id_(std::move(id)) {}
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;
  ~RunningGuard() { ops_->unregister(id_); }

 private:
  RunningOperations* ops_;
  std::string id_;
};

// Waits until the flag is raised: arm, read the flag, wait, again; no wake-up can fall in between.
Task<void> wait_cancelled(CancelHandles handles);

// The cancel_query work: the server cancel request first (a failure only logged), then the flag and
// the wake-up. An unknown id does nothing.
Task<void> cancel_running(RunningOperations& ops, std::string execution_id);

}  // namespace pelmora
