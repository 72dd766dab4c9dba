/*
 * Checks the server activity and lock lists, and the cancel and terminate signals, against a live
 * server, then the JSON row readers without one. The live tests bring further connections into a
 * known state (blocked, idle in a transaction, sleeping), read the lists through the session's
 * shared client and look rows up by process id. States that another connection reaches in its own
 * time are polled for with wait_for() before anything is asserted, because a list read too early
 * would miss them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "activity/server_activity.hpp"
#include "admin/admin_fixture.hpp"

namespace pelmora {
namespace {

using testing::run_sync;

// Wraps the loaders so that a failed load is reported with its error text and yields an empty
// list, which leaves the test itself to stop at its next ASSERT.
class ActivityTest : public testing::AdminFixture {
 protected:
  std::vector<ActivityRow> activity() {
    auto s = session();
    auto r = run_sync(load_server_activity(shared_client(*s)));
    EXPECT_TRUE(r.ok()) << r.error().display();
    return r.ok() ? r.value() : std::vector<ActivityRow>{};
  }
  // With all false the list is limited to the processes involved in a wait; with true it also
  // holds the uninvolved ones.
  std::vector<LockRow> locks(bool all) {
    auto s = session();
    auto r = run_sync(load_server_locks(shared_client(*s), all));
    EXPECT_TRUE(r.ok()) << r.error().display();
    return r.ok() ? r.value() : std::vector<LockRow>{};
  }
  // The pointer leads into rows, so the vector must be a named one that outlives it; a pid that is
  // not listed gives nullptr.
  static const ActivityRow* find(const std::vector<ActivityRow>& rows, std::int64_t pid) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const ActivityRow& r) { return r.pid == pid; });
    return it == rows.end() ? nullptr : &*it;
  }
  std::string active_query_of(int pid) { return fmt::format("SELECT state FROM pg_stat_activity WHERE pid = {}", pid); }
};

TEST_F(ActivityTest, ListsProcessesWithOwnMarkAndBlockers) {
  auto s = session();
  // activity() and locks() read through this same shared client, so this is the pid that must be
  // missing from their lists.
  const auto reader_pid = std::stoll(value(shared_client(*s), "SELECT pg_backend_pid()"));
  // A second connection of this session (as a console would have), with the session's application name.
  auto console = run_sync(client_for_tab(*s, "tab-1", scratch->name())).value();
  const auto console_pid = std::stoll(value(*console->client, "SELECT pg_backend_pid()"));

  ASSERT_EQ(
      as_owner("CREATE TABLE \"Row Lock\" (id int PRIMARY KEY, v text); INSERT INTO \"Row Lock\" VALUES (1, 'a')"), "");
  testing::OtherConn holder(scratch->name()), waiter(scratch->name());
  ASSERT_TRUE(holder.ok() && waiter.ok());
  // The transaction stays open on purpose: it keeps the row locked and the holder idle in
  // transaction until the ROLLBACK near the end.
  ASSERT_EQ(holder.exec("BEGIN; UPDATE \"Row Lock\" SET v = 'b' WHERE id = 1"), "");
  // Sent without waiting, since exec() would block the test on the very lock that only a later
  // step releases.
  ASSERT_TRUE(waiter.send("UPDATE \"Row Lock\" SET v = 'c' WHERE id = 1"));
  // The server needs a moment to reach the lock; only once it names one blocker can blocked_by and
  // the wait event be checked.
  ASSERT_TRUE(wait_for(fmt::format("SELECT cardinality(pg_blocking_pids({}))", waiter.pid()), "1"));

  const auto rows = activity();
  EXPECT_EQ(find(rows, reader_pid), nullptr) << "the reading connection is never listed";
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.pid < b.pid; }));

  const auto* own = find(rows, console_pid);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->own);
  EXPECT_EQ(own->application, s->config->driver.application_name);
  EXPECT_EQ(own->backend_type, "client backend");
  EXPECT_EQ(own->state, "idle");
  EXPECT_FALSE(own->xact_start) << "no open transaction";
  EXPECT_FALSE(own->xact_age_ms);
  // An idle connection still shows the start of its last statement, although its transaction
  // fields are empty.
  EXPECT_TRUE(own->query_start && own->query_age_ms);

  const auto* blocked = find(rows, waiter.pid());
  ASSERT_NE(blocked, nullptr);
  EXPECT_FALSE(blocked->own);
  EXPECT_EQ(blocked->application, "other peer");
  EXPECT_EQ(blocked->blocked_by, std::vector<std::int64_t>{holder.pid()});
  EXPECT_EQ(blocked->state, "active");
  EXPECT_EQ(blocked->wait_event_type, "Lock");
  EXPECT_EQ(blocked->query, "UPDATE \"Row Lock\" SET v = 'c' WHERE id = 1");
  EXPECT_EQ(blocked->client_addr, "127.0.0.1");

  const auto* holding = find(rows, holder.pid());
  ASSERT_NE(holding, nullptr);
  EXPECT_TRUE(holding->blocked_by.empty());
  EXPECT_EQ(holding->state, "idle in transaction");
  EXPECT_TRUE(holding->xact_start && holding->xact_age_ms && *holding->xact_age_ms >= 0);

  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const ActivityRow& r) {
    return r.backend_type != "client backend";
  })) << "background processes are listed too";

  // Written with every key in order, absent values as null.
  const auto j = json::Json(*holding);
  // The expected order is not alphabetical, so this also relies on Json keeping its keys in the
  // order they were written.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(fmt::format("{}", fmt::join(keys, ",")),
            "pid,user,database,application,clientAddr,state,waitEventType,waitEvent,backendType,xactStart,"
            "xactAgeMs,queryStart,queryAgeMs,blockedBy,query,own");

  // Locks: the awaited lock first, then every lock of the blocker; an uninvolved process only with `all`.
  testing::OtherConn bystander(scratch->name());
  ASSERT_EQ(as_owner("CREATE TABLE quiet (id int)"), "");
  // Even a plain SELECT keeps its table lock until the transaction ends, which gives a granted
  // lock that nobody waits for.
  ASSERT_EQ(bystander.exec("BEGIN; SELECT * FROM quiet"), "");
  const auto waits = locks(false);
  ASSERT_FALSE(waits.empty());
  EXPECT_EQ(waits.front().pid, waiter.pid());
  EXPECT_FALSE(waits.front().granted);
  EXPECT_EQ(waits.front().blocked_by, std::vector<std::int64_t>{holder.pid()});
  EXPECT_FALSE(waits.front().blocking);
  for (const auto& l : waits) {
    EXPECT_TRUE(l.pid == waiter.pid() || l.pid == holder.pid()) << "uninvolved pid " << l.pid;
    if (l.pid == holder.pid()) {
      // Each listed lock of the holder carries the blocking mark, not just the one being waited
      // for.
      EXPECT_TRUE(l.granted && l.blocking && l.blocked_by.empty());
    }
  }
  // The regclass text quotes "Row Lock" for its capitals and space, while quiet below comes bare.
  EXPECT_TRUE(std::any_of(waits.begin(), waits.end(), [&](const LockRow& l) {
    return l.pid == holder.pid() && l.relation == "\"Row Lock\"";
  })) << "a relation of this database carries its regclass name";
  const auto everything = locks(true);
  EXPECT_TRUE(std::any_of(everything.begin(), everything.end(), [&](const LockRow& l) {
    return l.pid == bystander.pid() && l.relation == "quiet" && l.granted && l.blocked_by.empty() && !l.blocking;
  }));
  EXPECT_TRUE(
      std::none_of(everything.begin(), everything.end(), [&](const LockRow& l) { return l.pid == reader_pid; }));

  // The holder must let go first: finish() waits for the UPDATE, which can only run once the row
  // is free.
  ASSERT_EQ(holder.exec("ROLLBACK"), "");
  EXPECT_EQ(waiter.finish(), "");
  ASSERT_EQ(bystander.exec("ROLLBACK"), "");
  EXPECT_TRUE(locks(false).empty()) << "no waits left";
}

// The last argument of send_backend_signal() chooses the signal: false cancels the running
// statement, true ends the connection. Each outcome is checked from the receiving side too, by
// what the signalled connection can still do.
TEST_F(ActivityTest, SignalsCancelAndTerminate) {
  auto s = session("ro");  // a read-only connection signals like any other
  auto& client = shared_client(*s);
  testing::OtherConn sleeper(scratch->name()), idle(scratch->name());
  ASSERT_TRUE(sleeper.ok() && idle.ok());
  ASSERT_TRUE(sleeper.send("SELECT pg_sleep(30)"));
  // A cancel that arrives before the statement runs would have nothing to stop, and the sleep
  // would then last its full 30 seconds.
  ASSERT_TRUE(wait_for(active_query_of(sleeper.pid()), "active"));

  auto cancelled = run_sync(send_backend_signal(client, sleeper.pid(), false));
  ASSERT_TRUE(cancelled.ok()) << cancelled.error().display();
  EXPECT_TRUE(cancelled.value());
  // 57014 is the SQLSTATE for a cancelled query. finish() also reads the remaining results, which
  // leaves the connection ready for the next exec().
  EXPECT_EQ(sleeper.finish(), "57014");
  EXPECT_EQ(sleeper.exec("SELECT 1"), "") << "a cancel leaves the connection open";

  auto ended = run_sync(send_backend_signal(client, idle.pid(), true));
  ASSERT_TRUE(ended.ok());
  EXPECT_TRUE(ended.value());
  EXPECT_NE(idle.exec("SELECT 1"), "") << "a terminated connection is gone";

  // A pid that is no server process: the server warns and answers false.
  auto nobody = run_sync(send_backend_signal(client, 1, false));
  ASSERT_TRUE(nobody.ok());
  // The refusal comes back as a value of false, not as an error, so callers have to look at both.
  EXPECT_FALSE(nobody.value());

  // These two only compare the SQL text and send nothing; the negative pid shows that the number
  // is written as it stands.
  EXPECT_EQ(signal_backend_sql(4242, false), "SELECT to_json(pg_cancel_backend(4242))");
  EXPECT_EQ(signal_backend_sql(-7, true), "SELECT to_json(pg_terminate_backend(-7))");
}

TEST(ActivityRows, ReadRequiredKeysAndRefuseWrongOnes) {
  struct Case {
    const char* json;
    const char* expect;  // the row written back, or the reader's message
  };
  // The first case shows that unknown keys are ignored and absent optional ones are written back
  // as null. The second keeps a negative age unchanged. In the others a required key is missing or
  // null, and the reader names the problem.
  const Case cases[] = {
      {R"({"pid":7,"blockedBy":[],"own":false,"extra":1})",
       R"({"pid":7,"user":null,"database":null,"application":null,"clientAddr":null,"state":null,"waitEventType":null,)"
       R"("waitEvent":null,"backendType":null,"xactStart":null,"xactAgeMs":null,"queryStart":null,"queryAgeMs":null,)"
       R"("blockedBy":[],"query":null,"own":false})"},
      {R"({"pid":7,"blockedBy":[101,102],"own":true,"xactAgeMs":-3})", "blocked 101,102 age -3"},
      {R"({"blockedBy":[],"own":false})", "missing field `pid`"},
      {R"({"pid":7,"own":false})", "missing field `blockedBy`"},
      {R"({"pid":7,"blockedBy":[],"own":null})", "invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      const auto row = read_activity_row(json::Json::parse(c.json));
      // Two blockers select the short form, which dereferences xact_age_ms, so a case with two
      // blockers must also give xactAgeMs.
      got = row.blocked_by.size() == 2
                ? fmt::format("blocked {} age {}", fmt::join(row.blocked_by, ","), *row.xact_age_ms)
                : json::Json(row).dump();
    } catch (const json::ReadError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expect) << c.json;
  }
  EXPECT_THROW(read_lock_row(json::Json::parse(
                   R"({"pid":1,"locktype":"x","granted":true,"blockedBy":[],"blocking":false,"own":false})")),
               json::ReadError)
      << "mode is required";
}

}  // namespace
}  // namespace pelmora
