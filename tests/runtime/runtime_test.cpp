#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "error/result.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {
namespace {

// Blocking work captures shared state; every copy it made must be released exactly once.
TEST(Runtime, BlockingWorkReleasesWhatItCaptured) {
  auto owner = std::make_shared<int>(7);
  std::promise<Result<int>> done;
  auto f = done.get_future();
  spawn_detached([](std::shared_ptr<int> value, std::promise<Result<int>>* out) -> Task<void> {
    auto r = co_await run_blocking([value] { return Result<int>(*value * 6); });
    out->set_value(std::move(r));
  }(owner, &done));
  auto result = f.get();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), 42);
  for (int i = 0; i < 100 && owner.use_count() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(owner.use_count(), 1);
}

TEST(Runtime, BlockingWorkRunsOffTheWorkers) {
  std::promise<bool> done;
  auto f = done.get_future();
  spawn_detached([](std::promise<bool>* out) -> Task<void> {
    const auto worker = std::this_thread::get_id();
    const auto other = co_await run_blocking([] { return std::this_thread::get_id(); });
    out->set_value(other != worker);
  }(&done));
  EXPECT_TRUE(f.get());
}

}  // namespace
}  // namespace pelmora
