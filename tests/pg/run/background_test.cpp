// The wait of a console run or an explain for its work: the work's result, or "cancelled" as soon as the
// flag is raised while the work goes on to its end; every waiter answered exactly once, nothing left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>

#include "pg/pg_peer.hpp"
#include "pg/run/finish_in_background.hpp"
#include "runtime/first_of.hpp"

namespace pelmora {
namespace {

using testing::run_sync;

// Work that waits at a gate the test opens, and tells when it started and when it ended.
struct Gate {
  asio::experimental::concurrent_channel<void(boost::system::error_code)> open{Runtime::get().executor(), 1};
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
  void let_through() { open.try_send(boost::system::error_code{}); }
};

Task<Result<int>> gated(std::shared_ptr<Gate> gate, int value) {
  gate->started = true;
  co_await gate->open.async_receive(asio::use_awaitable);
  gate->ended = true;
  co_return value;
}

// Work that answers without waiting for anything.
Task<Result<int>> at_once(int value) { co_return value; }

// Waits until `done` holds; the limit only keeps a broken build from hanging the suite.
template <class Done>
bool eventually(Done done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

std::string answer_text(const Result<int>& r) { return r.ok() ? std::to_string(r.value()) : r.error().display(); }

TEST(RunSqlBackground, TheWorksResultOrTheCancelWhicheverComesFirst) {
  // Untracked, on the run time and on a strand of its own (as on a connection), finishing before or
  // after the wait begins.
  const auto strand = asio::make_strand(Runtime::get().executor());
  EXPECT_EQ(answer_text(run_sync(finish_in_background<int>(std::nullopt, at_once(1)))), "1");
  EXPECT_EQ(answer_text(run_sync(finish_in_background<int>(std::nullopt, at_once(2), strand))), "2");
  auto gate = std::make_shared<Gate>();
  std::thread opener([gate] {
    if (eventually([&] { return gate->started.load(); })) gate->let_through();
  });
  EXPECT_EQ(answer_text(run_sync(finish_in_background<int>(std::nullopt, gated(gate, 3), strand))), "3");
  opener.join();

  // A waiting task that loses a race of its own stops waiting; the work goes on to its end.
  {
    auto gate = std::make_shared<Gate>();
    std::promise<void> raced;
    auto done = raced.get_future();
    std::thread opener([gate, &done] {
      // Only for a broken build that would wait for the work: the gate opens after a long while.
      if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) gate->let_through();
    });
    const auto winner =
        run_sync(first_of(finish_in_background<int>(std::nullopt, gated(gate, 8), strand), at_once(9))).index();
    raced.set_value();
    opener.join();
    EXPECT_EQ(winner, 1u);
    EXPECT_FALSE(gate->ended.load());
    gate->let_through();
    EXPECT_TRUE(eventually([&] { return gate->ended.load(); }));
  }

  RunningOperations ops;
  // Tracked and never cancelled: the work's result, and the watch for the cancel ends with the run,
  // whether the work ended before the watch began or while it waited.
  for (const bool waits : {false, true}) {
    auto handles = ops.register_child("e1");
    std::weak_ptr<Notifier> watched = handles.notify;
    auto gate = std::make_shared<Gate>();
    if (!waits) gate->let_through();
    std::thread opener([gate, waits] {
      if (waits && eventually([&] { return gate->started.load(); })) gate->let_through();
    });
    EXPECT_EQ(answer_text(run_sync(finish_in_background<int>(handles, gated(gate, 4), strand))), "4");
    opener.join();
    ops.unregister("e1");
    handles = {};
    EXPECT_TRUE(eventually([&] { return watched.expired(); })) << "the watch for the cancel outlived the run";
  }
  // Cancelled before the work could end: "cancelled" at once, the work still runs to its end.
  {
    auto handles = ops.register_child("e2");
    run_sync(cancel_running(ops, "e2"));
    auto gate = std::make_shared<Gate>();
    EXPECT_EQ(answer_text(run_sync(finish_in_background<int>(handles, gated(gate, 5), strand))), "cancelled");
    EXPECT_FALSE(gate->ended.load());
    gate->let_through();
    EXPECT_TRUE(eventually([&] { return gate->ended.load(); }));
  }
  // Cancelled while the work waits.
  {
    auto handles = ops.register_child("e3");
    auto gate = std::make_shared<Gate>();
    std::thread canceller([&] {
      if (eventually([&] { return gate->started.load(); })) run_sync(cancel_running(ops, "e3"));
    });
    EXPECT_EQ(answer_text(run_sync(finish_in_background<int>(handles, gated(gate, 6), strand))), "cancelled");
    canceller.join();
    EXPECT_FALSE(gate->ended.load());
    gate->let_through();
    EXPECT_TRUE(eventually([&] { return gate->ended.load(); }));
  }
}

TEST(RunSqlBackground, AWaitOnAStrandGoesOnInsideItsStrandWhereverTheWorkEnded) {
  // The work ends on a connection's I/O loop, or is cancelled from another thread, while a task on a
  // strand of its own waits: the waiting task goes on inside its strand, never beside the strand's other
  // work (a waiting task on the run time itself may go on right where the work ended).
  auto lease = Runtime::get().lease_io_loop();
  const auto loop = asio::make_strand(lease.executor());
  RunningOperations ops;
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "the work's end");
    auto handles = ops.register_child("w");
    auto gate = std::make_shared<Gate>();
    std::thread ender([&ops, gate, cancelled] {
      if (!eventually([&] { return gate->started.load(); })) return;
      if (cancelled) run_sync(cancel_running(ops, "w"));
      gate->let_through();
    });
    const auto waiter = asio::make_strand(Runtime::get().executor());
    std::promise<std::pair<std::string, bool>> seen;
    asio::co_spawn(
        waiter,
        [&]() -> Task<void> {
          auto r = co_await finish_in_background<int>(handles, gated(gate, 10), loop);
          seen.set_value({answer_text(r), waiter.running_in_this_thread()});
        },
        RethrowFatal{});
    const auto [answer, in_strand] = seen.get_future().get();
    ender.join();
    ops.unregister("w");
    EXPECT_EQ(answer, cancelled ? "cancelled" : "10");
    EXPECT_TRUE(in_strand);
    EXPECT_TRUE(eventually([&] { return gate->ended.load(); }));
  }
}

TEST(RunSqlBackground, AWorkAndACancelEndingTogetherAnswerOnceAndLeaveNothingBehind) {
  // The work's end and the cancel meet on two threads: each wait is answered exactly once, with one of
  // the two, and every watch for the cancel ends.
  constexpr int kRuns = 300;
  RunningOperations ops;
  std::vector<std::weak_ptr<Notifier>> watched;
  for (int i = 0; i < kRuns; ++i) {
    const auto id = "race-" + std::to_string(i);
    auto handles = ops.register_child(id);
    watched.push_back(handles.notify);
    auto gate = std::make_shared<Gate>();
    std::promise<void> go;
    auto ready = go.get_future().share();
    std::thread canceller([&ops, id, ready] {
      ready.wait();
      run_sync(cancel_running(ops, id));
    });
    std::thread opener([gate, ready] {
      ready.wait();
      gate->let_through();
    });
    go.set_value();
    const auto answer = answer_text(
        run_sync(finish_in_background<int>(handles, gated(gate, 7), asio::make_strand(Runtime::get().executor()))));
    canceller.join();
    opener.join();
    ASSERT_TRUE(answer == "7" || answer == "cancelled") << answer;
    ASSERT_TRUE(eventually([&] { return gate->ended.load(); }));
    ops.unregister(id);
  }
  for (auto& w : watched) EXPECT_TRUE(eventually([&] { return w.expired(); }));
}

}  // namespace
}  // namespace pelmora
