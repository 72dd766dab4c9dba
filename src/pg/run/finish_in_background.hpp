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
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "error/result.hpp"
#include "state/running_operations.hpp"

namespace pelmora {

namespace background_detail {

// The hand-over from the work to the waiting task. The first value given (the work's result, or the
// cancel) ends the wait; later ones are dropped. A waiting task that runs on the run time's own executor
// and cannot be cancelled is resumed by whoever settles it, right there on the settling thread (the
// connection's loop at the end of a console run, the canceller's worker on a cancel), so the answer goes
// on without waking another thread; any other waiting task (on a strand, or in a race) through its own
// executor. A waiting task that is itself cancelled stops waiting, as from a channel: the wait throws, and
// the work goes on.
template <class T>
class Outcome : public std::enable_shared_from_this<Outcome<T>> {
 public:
  void settle(Result<T> value) {
    std::optional<Waiter> waiter;
    bool here = false;
    {
      std::lock_guard l(m_);
      if (value_) return;
      value_.emplace(std::move(value));
      waiter = std::exchange(waiter_, std::nullopt);
      here = resume_here_;
    }
    if (!waiter) return;
    if (here) std::move (*waiter)(boost::system::error_code{});
    else asio::dispatch(asio::append(std::move(*waiter), boost::system::error_code{}));
  }

  bool settled() {
    std::lock_guard l(m_);
    return value_.has_value();
  }

  // The first value given; one waiter at a time.
  Task<Result<T>> wait() {
    if (!settled()) {
      const asio::any_io_executor executor = co_await asio::this_coro::executor;
      // A failed code (the waiting task was cancelled) is thrown as a system_error.
      co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
          [self = this->shared_from_this(), executor](auto handler) {
            std::unique_lock l(self->m_);
            if (self->value_) {
              l.unlock();
              // Settled in between: resumed through its executor rather than from inside this call.
              asio::post(asio::append(std::move(handler), boost::system::error_code{}));
              return;
            }
            // Nothing on the run time's executor needs its worker: only a strand (whose work must not
            // run at once on two threads) or a race (run on one) must be entered through the executor.
            self->resume_here_ = executor == Runtime::get().executor() &&
                                 !asio::get_associated_cancellation_slot(handler).is_connected();
            self->waiter_.emplace(std::move(handler));
            self->waiter_executor_ = executor;
            // (The type-erased handler puts a hook of its own in the task's slot; this one goes on its.)
            auto slot = self->waiter_->get_cancellation_slot();
            if (slot.is_connected()) {
              slot.assign([weak = std::weak_ptr<Outcome>(self)](asio::cancellation_type) {
                if (auto outcome = weak.lock()) outcome->abandon();
              });
            }
          },
          asio::use_awaitable);
    }
    std::lock_guard l(m_);
    co_return std::move(*value_);
  }

 private:
  using Waiter = asio::any_completion_handler<void(boost::system::error_code)>;

  void abandon() {
    std::optional<Waiter> waiter;
    asio::any_io_executor executor;
    {
      std::lock_guard l(m_);
      waiter = std::exchange(waiter_, std::nullopt);
      executor = waiter_executor_;
    }
    if (waiter) {
      asio::post(executor, asio::append(std::move(*waiter), boost::system::error_code(asio::error::operation_aborted)));
    }
  }

  std::mutex m_;
  std::optional<Result<T>> value_;
  std::optional<Waiter> waiter_;
  asio::any_io_executor waiter_executor_;  // where a cancelled waiter is resumed
  bool resume_here_ = false;               // the waiter is resumed on the settling thread
};

// Runs the work to its end and settles with its result. The watch for the cancel stays armed as long as
// the work runs.
template <class T>
Task<void> run_to_end(std::shared_ptr<Outcome<T>> outcome, Task<Result<T>> work,
                      std::shared_ptr<Notifier::Wait> cancel_watch) {
  outcome->settle(co_await std::move(work));
  cancel_watch.reset();
}

// Settles with `Cancelled` on the canceller's own thread once the flag is raised (the flag is set before
// the wake-up); a cancel that came before the watch was armed is seen through the flag.
template <class T>
std::shared_ptr<Notifier::Wait> watch_for_cancel(const std::shared_ptr<Outcome<T>>& outcome,
                                                 const CancelHandles& handles) {
  auto watch = handles.notify->arm([weak = std::weak_ptr<Outcome<T>>(outcome), cancelled = handles.cancelled] {
    if (!cancelled->load()) return;
    if (auto o = weak.lock()) o->settle(AppError::cancelled());
  });
  if (handles.cancelled->load()) outcome->settle(AppError::cancelled());
  return watch;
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
  auto watch = handles ? background_detail::watch_for_cancel<T>(outcome, *handles) : nullptr;
  asio::co_spawn(executor, background_detail::run_to_end<T>(outcome, std::move(work), std::move(watch)),
                 RethrowFatal{});
  co_return co_await outcome->wait();
}

}  // namespace pelmora
