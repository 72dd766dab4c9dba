#pragma once
// Runs an operation's work raced against its registry entry's cancelled flag.
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "error/result.hpp"
#include "state/running_operations.hpp"

namespace pelmora {

namespace cancellable_detail {
// (In an optional: a task's result handed across co_spawn must have a default value.)
template <class T>
Task<std::optional<Result<T>>> race(CancelHandles handles, Task<Result<T>> work) {
  using namespace asio::experimental::awaitable_operators;
  auto outcome = co_await (std::move(work) || wait_cancelled(std::move(handles)));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return Result<T>(AppError::cancelled());
}
}  // namespace cancellable_detail

// The first to finish decides: the work's own result, or `Cancelled` when the flag is seen first, in
// which case the unfinished work is dropped at once. The race runs on a strand of its own: the winner's
// cancelling of the loser and the loser's own completion must never run at once on two of the run time's
// threads.
template <class T>
Task<Result<T>> run_cancellable(CancelHandles handles, Task<Result<T>> work) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto outcome = co_await asio::co_spawn(strand, cancellable_detail::race<T>(std::move(handles), std::move(work)),
                                         asio::use_awaitable);
  co_return std::move(*outcome);
}

}  // namespace pelmora
