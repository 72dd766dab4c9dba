/*
 * Checks how a cancel raised by one piece of code reaches work that waits in another. The registry
 * tests need no server: they look at the cancelled flag in the handles that RunningOperations
 * gives out. The CancelQuery tests register a connection's cancel token under an id and, except
 * for the one with an empty token, let cancel_soon raise the cancel from a second thread while a
 * long statement blocks the test's own thread. They then look at the error that comes back and run
 * another statement to prove that the connection can still be used.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pg/pg_fixture.hpp"
#include "state/run_cancellable.hpp"

namespace pelmora {
namespace {

using testing::must_env;
using testing::run_sync;

// Both arguments are taken by value so that they live in the coroutine's frame: the client and the
// SQL text last as long as the suspended statement. The rows are dropped; just success or the
// error comes back.
Task<Result<Unit>> sleep_on(std::shared_ptr<PgClient> client, std::string sql) {
  auto st = co_await client->execute(std::move(sql));
  if (!st.ok()) co_return st.take_error();
  co_return Unit{};
}

// Cancels `id` from another thread a moment from now.
std::thread cancel_soon(RunningOperations& ops, std::string id) {
  // The registry is captured by reference and the id by copy, so the caller has to join the thread
  // before its registry goes out of scope.
  return std::thread([&ops, id] {
    // The pause lets the statement reach the server first, since PostgreSQL ignores a cancel
    // request that arrives while the connection is idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run_sync(cancel_running(ops, id));
  });
}

// A second registration under the same id replaces the first, so the size stays 1 and the cancel
// raises the second handle's flag alone.
TEST(RunningRegistry, LaterRegistrationOwnsTheIdAndUnknownIdsDoNothing) {
  RunningOperations ops;
  auto first = ops.register_child("e1");
  auto second = ops.register_child("e1");
  EXPECT_EQ(ops.size(), 1u);
  run_sync(cancel_running(ops, "e1"));
  EXPECT_FALSE(first.cancelled->load());
  EXPECT_TRUE(second.cancelled->load());
  run_sync(cancel_running(ops, "never-registered"));
  ops.unregister("never-registered");
  ops.unregister("e1");
  EXPECT_EQ(ops.size(), 0u);
  run_sync(cancel_running(ops, "e1"));  // after removal: nothing
}

TEST(RunningRegistry, AWakeBetweenArmingAndWaitingIsNotLost) {
  RunningOperations ops;
  auto h = ops.register_child("e");
  // The thread races with the wait below on purpose. Both orders must let wait_cancelled return; a
  // lost wake would leave the test hanging.
  std::thread t([&] { run_sync(cancel_running(ops, "e")); });
  run_sync(wait_cancelled(h));  // returns whether the cancel came before or after the wait began
  t.join();
  EXPECT_TRUE(h.cancelled->load());
}

using CancelQuery = testing::PgPeer;

TEST_F(CancelQuery, RegisteredQueryEndsCancelledAndItsConnectionIsReadyAgain) {
  auto s = open_ok(testing::pg_profile());
  ASSERT_TRUE(s);
  auto tab = run_sync(client_for_tab(*s, "tab", must_env("PELMORA_TEST_PG_DB"))).value();
  RunningOperations ops;
  auto handles = ops.register_query("exec", tab->client->cancel_token());
  auto canceller = cancel_soon(ops, "exec");
  auto result = run_sync(run_cancellable<Unit>(handles, sleep_on(tab->client, "SELECT pg_sleep(30)")));
  canceller.join();
  ops.unregister("exec");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), "cancelled");
  // The dropped statement's results are drained: the next one runs at once and answers.
  EXPECT_EQ(value(*tab->client, "SELECT 'next'"), "next");
  EXPECT_TRUE(drain_session_notices(*tab).empty());
}

TEST_F(CancelQuery, ServerCancelAloneGivesCancelledOnASharedConnection) {
  auto s = open_ok(testing::pg_profile());
  ASSERT_TRUE(s);
  auto shared = run_sync(client_for_database(*s, must_env("PELMORA_TEST_PG_DB"))).value();
  RunningOperations ops;
  ops.register_query("exec", shared->client->cancel_token());
  auto canceller = cancel_soon(ops, "exec");
  // This statement runs without run_cancellable, so the Cancelled error can come just from the
  // server's reply to the cancel request, not from a local flag.
  auto result = run_sync(sleep_on(shared->client, "SELECT pg_sleep(30)"));
  canceller.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), AppErrorKind::Cancelled);
  EXPECT_EQ(value(*shared->client, "SELECT 2"), "2");
}

TEST_F(CancelQuery, FailedCancelRequestStillRaisesTheFlag) {
  auto s = open_ok(testing::pg_profile());
  ASSERT_TRUE(s);
  RunningOperations ops;
  auto h = ops.register_query("exec", CancelToken{});  // no key: the request cannot be sent
  run_sync(cancel_running(ops, "exec"));
  EXPECT_TRUE(h.cancelled->load());
}

}  // namespace
}  // namespace pelmora
