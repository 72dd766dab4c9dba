#pragma once
// The steps every database command repeats, in one place: the session look-up, the client it works on,
// the running-operation entry that makes it cancellable, and the timing or failure line under its
// operation's name and the session's label ("not connected" when the look-up failed).
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "error/result.hpp"
#include "logging/command_log.hpp"
#include "pg/connect/session.hpp"
#include "state/app_state.hpp"
#include "state/run_cancellable.hpp"
#include "state/running_operations.hpp"

namespace pelmora {

class CommandScope {
 public:
  CommandScope(AppState& state, OpTarget target) : state_(state), target_(std::move(target)) {}
  // A transfer (import, export) logs a failure before its work starts under the command's name.
  CommandScope(AppState& state, OpTarget target, std::string command)
      : state_(state), target_(std::move(target)), command_(std::move(command)) {}
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;
  ~CommandScope() { untrack(); }

  // Looks the session up and starts the clock; a failed look-up is logged here.
  Task<Result<std::shared_ptr<Session>>> session(std::string session_id);
  // The session's shared client for `database` (catalog, administration, browse, count).
  Task<Result<std::shared_ptr<TabClient>>> database_client(std::string session_id, std::string database);
  // The client of one tab key ("{tab}", "edit:{tab}", "import:{tab}", ...), opened on first use.
  Task<Result<std::shared_ptr<TabClient>>> tab_client(std::string session_id, std::string key, std::string database);
  // The same on a session already looked up through this scope.
  Task<Result<std::shared_ptr<TabClient>>> tab_client(Session& session, std::string key, std::string database);

  // Enters the execution id, when the page sent one, with the client's cancel key; the entry is removed
  // at untrack() or when the scope ends.
  std::optional<CancelHandles> track(const std::optional<std::string>& execution_id, const TabClient& client);
  // The same for a child process that the caller kills when the flag is raised.
  CancelHandles track_child(const std::string& execution_id);
  void untrack();

  // The work raced against its registry entry when tracked (the first to finish decides).
  template <class T>
  Task<Result<T>> cancellable(Task<Result<T>> work) {
    if (!handles_) co_return co_await std::move(work);
    co_return co_await run_cancellable<T>(*handles_, std::move(work));
  }

  // Writes the timing or failure line and hands the result back.
  template <class T>
  Result<T> finish(Result<T> result) const {
    log_op_timing(target_, label_, std::chrono::steady_clock::now() - start_, result.ok() ? nullptr : &result.error());
    return result;
  }

  // Refuses before the work starts: logged like a failed look-up.
  template <class T>
  Result<T> refuse(AppError error) const {
    log_early_failure(error);
    return error;
  }

  // Restarts the clock where the timed work begins.
  void start_clock() { start_ = std::chrono::steady_clock::now(); }

  // A transfer's end: a failure through the failure line, a success through the caller's own line,
  // given the value, the target's text, the session label and the elapsed whole milliseconds (no
  // timing line).
  template <class T, class Line>
  Result<T> finish_transfer(Result<T> result, Line&& success_line) const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    if (!result.ok()) {
      log_op_failure(target_, label_, elapsed, result.error());
    } else {
      success_line(result.value(), target_.display(), label_, elapsed_ms(elapsed));
    }
    return result;
  }

  AppState& state() { return state_; }
  const std::string& label() const { return label_; }
  const OpTarget& target() const { return target_; }

 private:
  AppState& state_;
  void log_early_failure(const AppError& error) const;

  OpTarget target_;
  std::optional<std::string> command_;
  std::string label_ = "not connected";
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::optional<std::string> tracked_;
  std::optional<CancelHandles> handles_;
};

}  // namespace pelmora
