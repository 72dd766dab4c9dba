/*
 * Checks where the run time executes work and that it lets go of what the work captured. The tests
 * run on an ordinary thread, so they start coroutines with spawn_detached, or post to a leased
 * loop, and wait on a future for the outcome.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "error/result.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {
namespace {

// Blocking work captures shared state; every copy it made must be released exactly once.
TEST(Runtime, BlockingWorkReleasesWhatItCaptured) {
  auto owner = std::make_shared<int>(7);
  std::promise<Result<int>> done;
  auto f = done.get_future();
  // The lambda captures nothing and takes its state as parameters, which are copied into the
  // coroutine's frame; captures would die with the temporary lambda at the end of this statement.
  spawn_detached([](std::shared_ptr<int> value, std::promise<Result<int>>* out) -> Task<void> {
    auto r = co_await run_blocking([value] { return Result<int>(*value * 6); });
    out->set_value(std::move(r));
  }(owner, &done));
  auto result = f.get();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), 42);
  // The answer can arrive before the last copy is destroyed, so this waits up to 100 times 10 ms,
  // one second, for the count to fall to 1.
  for (int i = 0; i < 100 && owner.use_count() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(owner.use_count(), 1);
}

TEST(Runtime, BlockingWorkRunsOffTheWorkers) {
  std::promise<bool> done;
  auto f = done.get_future();
  spawn_detached([](std::promise<bool>* out) -> Task<void> {
    // Taken before the co_await, since the coroutine may resume on another thread.
    const auto worker = std::this_thread::get_id();
    const auto other = co_await run_blocking([] { return std::this_thread::get_id(); });
    out->set_value(other != worker);
  }(&done));
  EXPECT_TRUE(f.get());
}

// A connection's I/O loop is one thread of its own: work handed to it from many threads runs there, one
// piece at a time.
TEST(Runtime, AnIoLoopRunsItsWorkOnOneThreadOfItsOwn) {
  auto lease = Runtime::get().lease_io_loop();
  constexpr int kPosters = 4, kEach = 200;
  std::mutex m;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0}, overlaps{0}, left{kPosters * kEach};
  std::promise<void> done;
  std::vector<std::thread> posters;
  std::set<std::thread::id> poster_ids;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        asio::post(lease.executor(), [&] {
          // A count other than 0 on entry means that another piece is still running.
          if (running.fetch_add(1) != 0) overlaps.fetch_add(1);
          {
            std::lock_guard l(m);
            threads.insert(std::this_thread::get_id());
          }
          running.fetch_sub(1);
          // The piece that takes the count from 1 to 0, the last of 800, fulfils the promise;
          // doing so twice would throw.
          if (left.fetch_sub(1) == 1) done.set_value();
        });
      }
    });
    // Must come before the join, after which a thread no longer has its id.
    poster_ids.insert(posters.back().get_id());
  }
  for (auto& t : posters) t.join();
  done.get_future().get();
  EXPECT_EQ(overlaps.load(), 0);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(poster_ids.count(*threads.begin()), 0u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

}  // namespace
}  // namespace pelmora
