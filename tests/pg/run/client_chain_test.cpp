// The driver requests the statement runner builds on: a description in one round trip that leaves the
// user's transaction block as it was, and requests chained back to back on one connection.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "pg/pg_fixture.hpp"

namespace pelmora {
namespace {

using testing::must_env;
using testing::run_sync;
using Step = PgClient::Step;
using Answers = std::vector<Result<std::vector<PgResult>>>;

class ClientChain : public testing::TabPeer {
 protected:
  ClientChain() : TabPeer("chain") {}
  Answers chain(std::vector<Step> steps) { return run_sync(client().chain(std::move(steps))); }
  static Step simple(std::string sql, std::function<bool(const std::vector<PgResult>&)> when = nullptr) {
    return Step{Step::Kind::Simple, std::move(sql), nullptr, std::move(when)};
  }
  // The first value of an answer's first row, or its error.
  static std::string first_value(const Result<std::vector<PgResult>>& answer) {
    if (!answer.ok()) return "error: " + answer.error().display();
    if (auto e = first_error(answer.value()); !e.ok()) return "error: " + e.error().display();
    for (const auto& r : answer.value())
      if (PQresultStatus(r.get()) == PGRES_TUPLES_OK && PQntuples(r.get()) > 0) return PQgetvalue(r.get(), 0, 0);
    return "no rows";
  }
};

TEST_F(ClientChain, StepsRunInOrderAheadOfRequestsQueuedMeanwhile) {
  ASSERT_EQ(value(client(), "DROP SEQUENCE IF EXISTS pelmora_chain_seq; CREATE SEQUENCE pelmora_chain_seq; SELECT 1"),
            "1");
  // While the first step sleeps another caller queues a request; the chained step still goes first.
  std::promise<std::string> other;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    other.set_value(value(client(), "SELECT nextval('pelmora_chain_seq')"));
  });
  std::vector<Step> steps;
  steps.push_back(simple("SELECT pg_sleep(0.4)"));
  steps.push_back(simple("SELECT nextval('pelmora_chain_seq')"));
  auto answers = chain(std::move(steps));
  t.join();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(first_value(answers[1]), "1");
  EXPECT_EQ(other.get_future().get(), "2");
  value(client(), "DROP SEQUENCE pelmora_chain_seq");
}

TEST_F(ClientChain, AStepIsSentOnlyWhenItsConditionHolds) {
  ASSERT_EQ(value(client(), "DROP SEQUENCE IF EXISTS pelmora_chain_seq; CREATE SEQUENCE pelmora_chain_seq; SELECT 1"),
            "1");
  const auto has_rows = [](const std::vector<PgResult>& before) {
    return !before.empty() && PQntuples(before.back().get()) > 0;
  };
  // The condition sees the step before: no rows, so neither the step nor the one after it is sent.
  std::vector<Step> steps;
  steps.push_back(simple("SELECT 1 WHERE false"));
  steps.push_back(simple("SELECT nextval('pelmora_chain_seq')", has_rows));
  steps.push_back(simple("SELECT nextval('pelmora_chain_seq')"));
  auto skipped = chain(std::move(steps));
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(first_value(skipped[0]), "no rows");
  EXPECT_EQ(value(client(), "SELECT is_called FROM pelmora_chain_seq"), "f");
  // A server error is a result like any other: the chain goes on behind it.
  steps.clear();
  steps.push_back(simple("SELECT 1/0"));
  steps.push_back(simple("SELECT nextval('pelmora_chain_seq')"));
  steps.push_back(simple("SELECT 'third'", has_rows));
  auto went_on = chain(std::move(steps));
  ASSERT_EQ(went_on.size(), 3u);
  EXPECT_EQ(first_value(went_on[0]), "error: division by zero");
  EXPECT_EQ(first_value(went_on[1]), "1");
  EXPECT_EQ(first_value(went_on[2]), "third");
  EXPECT_TRUE(chain({}).empty());
  value(client(), "DROP SEQUENCE pelmora_chain_seq");
}

TEST_F(ClientChain, AConnectionThatEndsEndsTheChainWithItsError) {
  std::vector<Step> steps;
  steps.push_back(simple("SELECT pg_terminate_backend(pg_backend_pid())"));
  steps.push_back(simple("SELECT 'never'"));
  auto ended = chain(std::move(steps));
  ASSERT_FALSE(ended.empty());
  EXPECT_FALSE(ended.back().ok());
  for (int i = 0; i < 100 && !client().is_closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(client().is_closed());
  steps.clear();
  steps.push_back(simple("SELECT 1"));
  steps.push_back(simple("SELECT 2"));
  auto closed = chain(std::move(steps));
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(first_value(closed[0]), "error: connection closed");
}

// Outside a block and inside one: the description, or the parse error; inside the block a refused
// text leaves it usable and takes its savepoint away again.
TEST_F(ClientChain, DescribeLeavesTheTransactionAsItWas) {
  for (bool in_block : {false, true}) {
    if (in_block) ASSERT_EQ(value(client(), "BEGIN; SELECT 'begun'"), "begun");
    auto described = run_sync(client().describe("SELECT 1 AS a, 'x'::text AS b"));
    ASSERT_TRUE(described.ok());
    ASSERT_EQ(described.value().size(), 2u) << in_block;
    EXPECT_EQ(PQresultStatus(described.value()[0].get()), PGRES_COMMAND_OK);
    EXPECT_EQ(PQnfields(described.value()[1].get()), 2);
    EXPECT_EQ(PQftype(described.value()[1].get(), 1), 25u);

    auto refused = run_sync(client().describe("SELECT nosuch"));
    ASSERT_TRUE(refused.ok());
    ASSERT_EQ(refused.value().size(), 1u) << in_block;
    EXPECT_EQ(first_value(refused), "error: column \"nosuch\" does not exist");

    EXPECT_EQ(value(client(), "SELECT 'usable'"), "usable") << in_block;
    EXPECT_EQ(run_sync(client().transaction_status()), in_block ? PQTRANS_INTRANS : PQTRANS_IDLE);
    if (in_block) {
      EXPECT_EQ(value(client(), "RELEASE SAVEPOINT pelmora_describe"),
                "error: savepoint \"pelmora_describe\" does not exist");
      EXPECT_EQ(value(client(), "ROLLBACK; SELECT 'done'"), "done");
    }
  }
}

// A task on the connection's own strand is resumed by the driver where its request ends: requests in a
// row, a chain with a step left unsent, requests queued behind one in flight, and the end of the
// connection all reach it.
TEST_F(ClientChain, ATaskOnTheConnectionsStrandGetsEveryAnswer) {
  using namespace asio::experimental::awaitable_operators;
  auto on_strand = [&]() -> Task<std::vector<std::string>> {
    std::vector<std::string> seen;
    for (int i = 0; i < 20; ++i)
      seen.push_back(first_value(co_await client().simple_query(fmt::format("SELECT {}", i))));
    std::vector<Step> steps;
    steps.push_back(simple("SELECT 1 WHERE false"));
    steps.push_back(
        simple("SELECT 'unsent'", [](const std::vector<PgResult>& r) { return PQntuples(r.back().get()) > 0; }));
    auto chained = co_await client().chain(std::move(steps));
    seen.push_back(fmt::format("{} answer(s)", chained.size()));
    // Both queued from the strand, the second while the first is still at the server (and each wait
    // cancellable, as the branches of a group are).
    auto text_of = [&](std::string sql) -> Task<std::string> {
      co_return first_value(co_await client().simple_query(std::move(sql)));
    };
    auto [slow, quick] = co_await (text_of("SELECT 'slow' FROM pg_sleep(0.1)") && text_of("SELECT 'quick'"));
    seen.push_back(slow);
    seen.push_back(quick);
    seen.push_back(first_value(co_await client().simple_query("SELECT pg_terminate_backend(pg_backend_pid())")));
    seen.push_back(first_value(co_await client().simple_query("SELECT 'closed'")));
    co_return seen;
  };
  const auto seen = run_sync(asio::co_spawn(client().executor(), on_strand(), asio::use_awaitable));
  ASSERT_EQ(seen.size(), 25u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(seen[i], std::to_string(i));
  EXPECT_EQ(seen[20], "1 answer(s)");
  EXPECT_EQ(seen[21], "slow");
  EXPECT_EQ(seen[22], "quick");
  EXPECT_TRUE(seen[23].starts_with("error: ")) << seen[23];
  EXPECT_TRUE(seen[24].starts_with("error: ")) << seen[24];
}

}  // namespace
}  // namespace pelmora
