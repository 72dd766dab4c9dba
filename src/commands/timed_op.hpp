#pragma once
// The timing frame of a database command: the session look-up, the clock started after it, and the
// timing or failure line with the session's label ("not connected" when the look-up failed).
#include <chrono>
#include <memory>
#include <string>

#include "error/result.hpp"
#include "logging/command_log.hpp"
#include "pg/connect/session.hpp"
#include "state/app_state.hpp"
#include "state/session_lookup.hpp"

namespace pelmora {

class TimedOp {
 public:
  explicit TimedOp(OpTarget target) : target_(std::move(target)) {}

  // Looks the session up and starts the clock; a failure is logged here.
  Task<Result<std::shared_ptr<Session>>> begin(AppState& state, std::string session_id) {
    auto session = co_await get_session(state, std::move(session_id));
    start_ = std::chrono::steady_clock::now();
    if (!session.ok()) {
      log_op_timing(target_, "not connected", std::chrono::steady_clock::duration{}, &session.error());
      co_return session.take_error();
    }
    label_ = session.value()->label;
    co_return session;
  }

  const std::string& label() const { return label_; }
  const OpTarget& target() const { return target_; }

  // Writes the timing or failure line and hands the result back.
  template <class T>
  Result<T> finish(Result<T> result) const {
    log_op_timing(target_, label_, std::chrono::steady_clock::now() - start_, result.ok() ? nullptr : &result.error());
    return result;
  }

 private:
  OpTarget target_;
  std::string label_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace pelmora
