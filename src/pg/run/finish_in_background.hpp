#pragma once
// Work that must reach its own end even when its caller stops waiting: a run that opened its own
// transaction closes it, and the connection's unread results are drained, before anything else uses
// the connection. The caller's wait is raced against the cancelled flag; the work is not.
#include <memory>
#include <optional>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "error/result.hpp"
#include "state/run_cancellable.hpp"

namespace pelmora {

namespace background_detail {
template <class T>
struct Outcome {
  std::optional<Result<T>> value;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> done{Runtime::get().executor(), 1};
};

template <class T>
Task<void> run_to_end(std::shared_ptr<Outcome<T>> outcome, Task<Result<T>> work) {
  outcome->value.emplace(co_await std::move(work));
  outcome->done.try_send(boost::system::error_code{});
}

template <class T>
Task<Result<T>> wait_for(std::shared_ptr<Outcome<T>> outcome) {
  co_await outcome->done.async_receive(asio::use_awaitable);
  co_return std::move(*outcome->value);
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
  asio::co_spawn(executor, background_detail::run_to_end<T>(outcome, std::move(work)), RethrowFatal{});
  if (!handles) co_return co_await background_detail::wait_for<T>(std::move(outcome));
  co_return co_await run_cancellable<T>(std::move(*handles), background_detail::wait_for<T>(std::move(outcome)));
}

}  // namespace pelmora
