#pragma once
// The asynchronous run time: one io_context served by one worker per processor, created on first use,
// a set of single-threaded I/O loops for the database connections' sockets, and a pool for blocking work.
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelmora {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

// A connection's hold on an I/O loop (see Runtime::lease_io_loop): the loop's executor, and its place in
// the loop's count of connections until the lease is dropped.
class IoLoopLease {
 public:
  IoLoopLease(asio::any_io_executor executor, std::shared_ptr<std::atomic<int>> users)
      : executor_(std::move(executor)), users_(std::move(users)) {}
  IoLoopLease(IoLoopLease&&) noexcept = default;
  IoLoopLease& operator=(IoLoopLease&&) = delete;
  IoLoopLease(const IoLoopLease&) = delete;
  IoLoopLease& operator=(const IoLoopLease&) = delete;
  ~IoLoopLease() {
    if (users_) users_->fetch_sub(1);
  }
  const asio::any_io_executor& executor() const { return executor_; }

 private:
  asio::any_io_executor executor_;
  std::shared_ptr<std::atomic<int>> users_;
};

class Runtime {
 public:
  static Runtime& get();
  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool();

  // An I/O loop for one database connection: an io_context that one thread of its own runs (concurrency
  // hint 1), so that when the connection's socket becomes readable the handler runs on the thread that
  // saw it, without waking a second thread to watch the sockets meanwhile (what a loop served by many
  // threads does on every event). The loop with the fewest connections is handed out, so connections
  // share a loop only when there are more of them than loops; work on a loop must never block (it holds
  // up every connection there), as anywhere on the run time. The loops start on the first lease.
  IoLoopLease lease_io_loop();
  // How many I/O loops there are: one per processor, at least two.
  static unsigned io_loop_count();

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

// Starts a task on the run time; nobody waits for it. Its end is seen on the thread where the task ends
// (a command's task may end on its connection's loop), without a hand-over to a worker of the run time to
// do nothing there.
inline void spawn_detached(Task<void> task) {
  asio::co_spawn(Runtime::get().executor(), std::move(task),
                 asio::bind_executor(asio::system_executor(), RethrowFatal{}));
}

// Runs blocking work on the blocking pool and resumes the awaiting task on its own executor with the
// result. The work travels in a shared holder: this compiler destroys a closure handed by value into a
// coroutine frame twice (asio's awaitable initiation is such a frame), so no closure may take that road.
template <class R>
auto blocking_call(std::shared_ptr<std::function<R()>> work) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<R>)>(
      [](auto handler, std::shared_ptr<std::function<R()>> job) {
        auto& pool = Runtime::get().blocking_pool();
        asio::post(pool, [handler = std::move(handler), job = std::move(job)]() mutable {
          std::optional<R> result;
          std::exception_ptr error;
          try {
            result.emplace((*job)());
          } catch (...) {
            error = std::current_exception();
          }
          auto ex = asio::get_associated_executor(handler);
          asio::dispatch(ex, [handler = std::move(handler), error, result = std::move(result)]() mutable {
            std::move(handler)(error, std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(work));
}

template <class R>
Task<R> run_blocking_fn(std::shared_ptr<std::function<R()>> work) {
  co_return std::move(*co_await blocking_call<R>(std::move(work)));
}

// `co_await run_blocking(f)` gives f's result; f runs on the blocking pool.
template <class F>
auto run_blocking(F f) -> Task<decltype(f())> {
  using R = decltype(f());
  return run_blocking_fn<R>(std::make_shared<std::function<R()>>(std::move(f)));
}

}  // namespace pelmora
