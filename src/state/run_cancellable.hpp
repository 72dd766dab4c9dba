#pragma once
// Runs an operation's work raced against its registry entry's cancelled flag.
#include "error/result.hpp"
#include "runtime/first_of.hpp"
#include "state/running_operations.hpp"

namespace pelmora {

// The first to finish decides: the work's own result, or `Cancelled` when the flag is seen first, in
// which case the unfinished work is dropped at once.
template <class T>
Task<Result<T>> run_cancellable(CancelHandles handles, Task<Result<T>> work) {
  auto outcome = co_await first_of(std::move(work), wait_cancelled(std::move(handles)));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return Result<T>(AppError::cancelled());
}

}  // namespace pelmora
