#pragma once
// Work that must reach its own end even when its caller stops waiting: a run that opened its own
// transaction closes it, and the connection's unread results are drained, before anything else uses
// the connection. The caller's wait ends with the work's result or, when the run can be cancelled, with
// the cancelled flag, whichever comes first; the work is not stopped.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "error/result.hpp"
#include "state/running_operations.hpp"

namespace pelmora {

namespace background_detail {

// The hand-over from the work to the waiting task. The first value given (the work's result, or the
// cancel) ends the wait; later ones are dropped. Whoever settles it resumes the waiting task right there,
// on its own thread (a worker of the run time, where the waiting task may run), so the answer goes on
// without waking another thread.
template <class T>
class Outcome {
 public:
  void settle(Result<T> value) {
    std::optional<asio::any_completion_handler<void()>> waiter;
    {
      std::lock_guard l(m_);
      if (value_) return;
      value_.emplace(std::move(value));
      waiter = std::exchange(waiter_, std::nullopt);
    }
    if (waiter) asio::dispatch(std::move(*waiter));
  }

  bool settled() {
    std::lock_guard l(m_);
    return value_.has_value();
  }

  // The first value given; one waiter at a time.
  Task<Result<T>> wait() {
    if (!settled()) {
      co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
          [this](auto handler) {
            std::unique_lock l(m_);
            if (!value_) {
              waiter_.emplace(std::move(handler));
              return;
            }
            l.unlock();
            // Settled in between: resumed through its executor rather than from inside this call.
            asio::post(std::move(handler));
          },
          asio::use_awaitable);
    }
    std::lock_guard l(m_);
    co_return std::move(*value_);
  }

 private:
  std::mutex m_;
  std::optional<Result<T>> value_;
  std::optional<asio::any_completion_handler<void()>> waiter_;
};

// Runs the work to its end and settles with its result; a watcher waiting for the cancel hears of it.
template <class T>
Task<void> run_to_end(std::shared_ptr<Outcome<T>> outcome, Task<Result<T>> work, std::shared_ptr<Notifier> watcher) {
  outcome->settle(co_await std::move(work));
  if (watcher) watcher->notify_waiters();
}

// Settles with `Cancelled` once the flag is raised, unless the work settled first (then it ends).
// Armed before each look at the flags, so no wake-up falls in between.
template <class T>
Task<void> settle_on_cancel(std::shared_ptr<Outcome<T>> outcome, CancelHandles handles) {
  for (;;) {
    auto armed = handles.notify->arm();
    if (outcome->settled()) co_return;
    if (handles.cancelled->load()) {
      outcome->settle(AppError::cancelled());
      co_return;
    }
    co_await armed->wait();
  }
}

}  // namespace background_detail

// Starts `work` as a task of its own and waits for its result; with cancel handles the wait ends with
// `Cancelled` as soon as the flag is raised, while the work goes on to its end unobserved.
// The work runs on `executor` (a connection's strand, so that its requests need no hand-over between
// threads) or on the run time.
template <class T>
Task<Result<T>> finish_in_background(std::optional<CancelHandles> handles, Task<Result<T>> work,
                                     asio::any_io_executor executor = Runtime::get().executor()) {
  auto outcome = std::make_shared<background_detail::Outcome<T>>();
  std::shared_ptr<Notifier> watcher = handles ? handles->notify : nullptr;
  asio::co_spawn(executor, background_detail::run_to_end<T>(outcome, std::move(work), watcher), RethrowFatal{});
  if (handles) spawn_detached(background_detail::settle_on_cancel<T>(outcome, *handles));
  co_return co_await outcome->wait();
}

}  // namespace pelmora
