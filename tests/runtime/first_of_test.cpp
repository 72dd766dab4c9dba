#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "runtime/first_of.hpp"

namespace pelmora {
namespace {

using namespace std::chrono_literals;

// Many races at once on the run time's threads, each with two operands that finish at about the same
// moment, so that the winner's cancelling of the loser meets the loser's own completion on another thread.
constexpr int kRaces = 3000;

Task<int> hop_and_answer(int value) {
  // A hop through the run time's queue: the answer may come on any of its threads.
  co_await asio::post(Runtime::get().executor(), asio::use_awaitable);
  co_return value;
}

Task<int> fail_after_a_hop() {
  co_await asio::post(Runtime::get().executor(), asio::use_awaitable);
  throw std::runtime_error("broken");
}

Task<void> timer_due_now() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::steady_clock::now());
  co_await timer.async_wait(asio::use_awaitable);
}

// A flag raised from another thread with a wake-up, as a cancel request is.
using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

Task<void> wait_raised(std::shared_ptr<Wake> wake) {
  boost::system::error_code ec;
  co_await wake->async_receive(asio::redirect_error(asio::use_awaitable, ec));
}

// One round of the three shapes the code races: work against a timer, a flag against a timer, and a race
// that loses a race of its own (its own race is cancelled from outside while it may be finishing).
Task<void> one_round(int i, std::shared_ptr<std::atomic<int>> answered) {
  auto work = co_await first_of(hop_and_answer(i), timer_due_now());
  if (work.index() == 0) EXPECT_EQ(std::get<0>(work), i);

  auto wake = std::make_shared<Wake>(Runtime::get().executor(), 1);
  asio::post(Runtime::get().executor(), [wake] { (void)wake->try_send(boost::system::error_code()); });
  (void)co_await first_of(wait_raised(wake), timer_due_now());

  (void)co_await first_of(first_of(timer_due_now(), hop_and_answer(i)), timer_due_now());
  answered->fetch_add(1);
}

TEST(Runtime, RacesOfAwaitablesHoldUnderManyThreads) {
  auto answered = std::make_shared<std::atomic<int>>(0);
  std::promise<void> done;
  auto finished = done.get_future();
  spawn_detached([](std::shared_ptr<std::atomic<int>> answered, std::promise<void>* done) -> Task<void> {
    auto left = std::make_shared<std::atomic<int>>(kRaces);
    auto all = std::make_shared<std::promise<void>>();
    auto all_done = all->get_future();
    for (int i = 0; i < kRaces; ++i) {
      asio::co_spawn(Runtime::get().executor(), one_round(i, answered), [left, all](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
        if (left->fetch_sub(1) == 1) all->set_value();
      });
    }
    co_await run_blocking([&all_done] {
      all_done.wait();
      return 0;
    });
    done->set_value();
  }(answered, &done));
  ASSERT_EQ(finished.wait_for(120s), std::future_status::ready) << "the races did not all end";
  EXPECT_EQ(answered->load(), kRaces);
}

TEST(Runtime, FirstOfGivesTheWinnersAnswerOrTheFailure) {
  std::promise<std::string> done;
  auto f = done.get_future();
  spawn_detached([](std::promise<std::string>* out) -> Task<void> {
    std::string seen;
    asio::steady_timer never(co_await asio::this_coro::executor, 1h);
    auto won = co_await first_of(hop_and_answer(42), never.async_wait(asio::use_awaitable));
    seen += won.index() == 0 ? std::to_string(std::get<0>(won)) : "timer";
    auto lost = co_await first_of(never.async_wait(asio::use_awaitable), timer_due_now());
    seen += lost.index() == 1 ? " timer" : " never";
    // A failure counts as an end only when both fail (the other may still succeed): it comes through.
    try {
      (void)co_await first_of(fail_after_a_hop(), fail_after_a_hop());
      seen += " no failure";
    } catch (...) {
      seen += " failed";
    }
    // A race cancelled from outside ends at once, its hour-long operands with it.
    asio::steady_timer hour(co_await asio::this_coro::executor, 1h);
    auto nested = co_await first_of(
        first_of(never.async_wait(asio::use_awaitable), hour.async_wait(asio::use_awaitable)), timer_due_now());
    // (asio folds the inner race's alternatives into the outer's: the timer is the third.)
    seen += nested.index() == 2 ? " cancelled" : " not cancelled";
    out->set_value(seen);
  }(&done));
  ASSERT_EQ(f.wait_for(60s), std::future_status::ready) << "a race did not end";
  EXPECT_EQ(f.get(), "42 timer failed cancelled");
}

}  // namespace
}  // namespace pelmora
