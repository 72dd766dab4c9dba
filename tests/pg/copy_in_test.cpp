// COPY FROM STDIN on a session client when the server's answer comes before the client ends the data:
// the server refuses a bad row at once and is ready again while the client still holds the COPY open.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "pg/connect/copy_in.hpp"
#include "pg/pg_fixture.hpp"

namespace pelmora {
namespace {

using testing::must_env;
using testing::run_sync;

// Runs a task on the run time and waits at most `limit` for it; nothing when it did not end in time.
template <class T>
std::optional<T> run_within(Task<T> task, std::chrono::seconds limit) {
  struct Shared {
    std::optional<T> out;
    std::promise<void> done;
  };
  auto shared = std::make_shared<Shared>();
  auto finished = shared->done.get_future();
  asio::co_spawn(
      Runtime::get().executor(),
      [shared, task = std::move(task)]() mutable -> Task<void> { shared->out.emplace(co_await std::move(task)); },
      [shared](std::exception_ptr e) {
        if (e) shared->done.set_exception(e);
        else shared->done.set_value();
      });
  if (finished.wait_for(limit) != std::future_status::ready) return std::nullopt;
  finished.get();
  return std::move(shared->out);
}

class CopyIn : public testing::TabPeer {
 protected:
  CopyIn() : TabPeer("copy") {}
  void SetUp() override {
    TabPeer::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(value(client(), "DROP TABLE IF EXISTS pelmora_copy_in; CREATE TABLE pelmora_copy_in (id int); SELECT 1"),
              "1");
  }
  void TearDown() override {
    // After a failure the connection may be stuck: the next run drops the table first anyway.
    if (tab && !HasFailure()) value(client(), "DROP TABLE IF EXISTS pelmora_copy_in");
  }
  // Starts the COPY, sends `data`, and waits until the server has refused it and is idle again, plus a
  // moment for the client to read that answer while the COPY is still open on its side.
  std::unique_ptr<CopySink> refused_copy(const std::string& data) {
    auto sink = run_sync(CopySink::start(tab->client, "COPY pelmora_copy_in FROM STDIN"));
    EXPECT_TRUE(sink.ok()) << sink.error().display();
    if (!sink.ok()) return nullptr;
    auto written = run_sync(sink.value()->write(data));
    EXPECT_TRUE(written.ok()) << written.error().display();
    const int pid = client().backend_pid();
    auto watcher = open_ok(testing::pg_profile("p1"));
    auto& other = first_client(*watcher);
    bool idle = false;
    for (int i = 0; i < 400 && !idle; ++i) {
      idle = value(other, fmt::format("SELECT state FROM pg_stat_activity WHERE pid = {}", pid)) == "idle";
      if (!idle) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(idle) << "the server never refused the data";
    run_sync(close_session(*watcher));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return std::move(sink).value();
  }
};

TEST_F(CopyIn, DataRefusedBeforeItsEndGivesTheServersError) {
  auto sink = refused_copy("1\nx\n");
  ASSERT_TRUE(sink);
  auto finished = run_within(sink->finish(), std::chrono::seconds(20));
  ASSERT_TRUE(finished) << "the end of the COPY was never answered";
  ASSERT_FALSE(finished->ok());
  EXPECT_NE(finished->error().display().find("invalid input syntax for type integer"), std::string::npos)
      << finished->error().display();
  EXPECT_EQ(value(client(), "SELECT count(*) FROM pelmora_copy_in"), "0");
}

TEST_F(CopyIn, ACopyDroppedAfterItsRefusalLeavesTheConnectionReady) {
  auto sink = refused_copy("x\n");
  ASSERT_TRUE(sink);
  sink.reset();  // ends the COPY with a failure
  auto next = run_within(client().simple_query("SELECT 41 + 1"), std::chrono::seconds(20));
  ASSERT_TRUE(next) << "the connection never answered after the COPY";
  ASSERT_TRUE(next->ok()) << next->error().display();
  EXPECT_EQ(value(client(), "SELECT count(*) FROM pelmora_copy_in"), "0");
}

}  // namespace
}  // namespace pelmora
