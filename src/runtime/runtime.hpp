#pragma once
// The asynchronous run time: one io_context served by one worker per processor, created on first use,
// and a pool for blocking work.
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelmora {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  static Runtime& get();
  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

 private:
  Runtime();
  struct Impl;
  asio::io_context io_;
  std::unique_ptr<Impl> impl_;
};

// Completion handler for detached tasks: an exception that escapes a task is a fatal program error,
// as it is anywhere else, so it ends the process through the fatal-error hook.
struct RethrowFatal {
  void operator()(std::exception_ptr e) const {
    if (e) std::rethrow_exception(e);
  }
  template <class T>
  void operator()(std::exception_ptr e, T&&) const {
    if (e) std::rethrow_exception(e);
  }
};

// Starts a task on the run time; nobody waits for it.
inline void spawn_detached(Task<void> task) {
  asio::co_spawn(Runtime::get().executor(), std::move(task), RethrowFatal{});
}

// Runs blocking work on the blocking pool and resumes the awaiting task with its result.
template <class F>
auto run_blocking(F f) -> Task<decltype(f())> {
  using R = decltype(f());
  auto& pool = Runtime::get().blocking_pool();
  auto out = co_await asio::co_spawn(
      pool.get_executor(), [f = std::move(f)]() mutable -> Task<std::optional<R>> { co_return f(); },
      asio::use_awaitable);
  co_return std::move(*out);
}

}  // namespace pelmora
