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

namespace {

unsigned processors() { return std::max(1u, std::thread::hardware_concurrency()); }

// One I/O loop: its io_context, the thread that runs it, and how many connections it serves.
struct IoLoop {
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{io.get_executor()};
  std::shared_ptr<std::atomic<int>> users = std::make_shared<std::atomic<int>>(0);
  std::thread thread;
};

}  // namespace

struct Runtime::Impl {
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::vector<std::thread> workers;
  std::once_flag pool_once;
  std::unique_ptr<asio::thread_pool> pool;
  std::once_flag loops_once;
  std::vector<std::unique_ptr<IoLoop>> loops;
  std::mutex lease_mutex;
  std::size_t next_loop = 0;  // where the search for the least busy loop starts, turn by turn
};

Runtime& Runtime::get() {
  // Created on first use and kept until the process ends.
  static Runtime instance;
  return instance;
}

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {
  impl_->guard.emplace(io_.get_executor());
  const unsigned n = processors();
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
  for (auto& loop : impl_->loops) {
    loop->guard.reset();
    loop->io.stop();
    loop->thread.join();
  }
  if (impl_->pool) impl_->pool->join();
}

unsigned Runtime::io_loop_count() { return std::max(2u, processors()); }

IoLoopLease Runtime::lease_io_loop() {
  std::call_once(impl_->loops_once, [&] {
    for (unsigned i = 0; i < io_loop_count(); ++i) {
      auto loop = std::make_unique<IoLoop>();
      loop->thread = std::thread([io = &loop->io] {
        set_current_thread_name("pelmora-io");
        io->run();
      });
      impl_->loops.push_back(std::move(loop));
    }
  });
  std::lock_guard l(impl_->lease_mutex);
  const auto& loops = impl_->loops;
  const std::size_t start = impl_->next_loop;
  std::size_t best = start;
  for (std::size_t k = 1; k < loops.size(); ++k) {
    const std::size_t i = (start + k) % loops.size();
    if (loops[i]->users->load() < loops[best]->users->load()) best = i;
  }
  impl_->next_loop = (best + 1) % loops.size();
  loops[best]->users->fetch_add(1);
  return IoLoopLease(loops[best]->io.get_executor(), loops[best]->users);
}

asio::thread_pool& Runtime::blocking_pool() {
  // Blocking work is short (connect polls, cancel requests, file I/O); a fixed pool of 64 threads serves it
  // without starting hundreds of idle threads.
  std::call_once(impl_->pool_once, [&] { impl_->pool = std::make_unique<asio::thread_pool>(64); });
  return *impl_->pool;
}

}  // namespace pelmora
