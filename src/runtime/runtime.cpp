#include "runtime/runtime.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/executor_work_guard.hpp>

#include "logging/panic.hpp"

namespace pelmora {

struct Runtime::Impl {
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::vector<std::thread> workers;
  std::once_flag pool_once;
  std::unique_ptr<asio::thread_pool> pool;
};

Runtime& Runtime::get() {
  // Created on first use and kept until the process ends.
  static Runtime instance;
  return instance;
}

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {
  impl_->guard.emplace(io_.get_executor());
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) {
    impl_->workers.emplace_back([this] {
      set_current_thread_name("pelmora-worker");
      io_.run();
    });
  }
}

Runtime::~Runtime() {
  impl_->guard.reset();
  io_.stop();
  for (auto& t : impl_->workers) t.join();
  if (impl_->pool) impl_->pool->join();
}

asio::thread_pool& Runtime::blocking_pool() {
  // Blocking work is short (connect polls, cancel requests, file I/O); a fixed pool of 64 threads serves it
  // without starting hundreds of idle threads.
  std::call_once(impl_->pool_once, [&] { impl_->pool = std::make_unique<asio::thread_pool>(64); });
  return *impl_->pool;
}

}  // namespace pelmora
