/*
 * Counts the rows of a 25-row table through the count command, with and without its dry-run flag,
 * and through the read-only count it can use. The filters double as probes: they read server
 * settings and the backend pid, or call a function that writes, so the number returned tells how
 * the query ran. A log table, read back by its owner after the counts, shows whether a write was
 * kept. Tests share the session opened in the fixture's set-up.
 */
#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <future>

#include "commands/dispatcher.hpp"
#include "commands/table_data_commands.hpp"
#include "lib/commands.hpp"
#include "pg/catalog/catalog_fixture.hpp"
#include "pg/connect/session.hpp"
#include "pg/edit/dry_run_count.hpp"
#include "state/session_table.hpp"

namespace pelmora {
namespace {

using testing::run_sync;

// The table log detects writes: noted() inserts one row per call and returns true, so as a filter
// it either counts all 25 items and leaves 25 log rows, or is refused and leaves none.
class DryRunCount : public testing::CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(as_owner(R"SQL(
      CREATE TABLE public.items (id integer PRIMARY KEY);
      INSERT INTO public.items SELECT generate_series(1, 25);
      CREATE TABLE public.log (at timestamptz DEFAULT now());
      CREATE SEQUENCE public.seq;
      CREATE FUNCTION public.noted() RETURNS boolean LANGUAGE plpgsql AS $$
        BEGIN INSERT INTO public.log DEFAULT VALUES; RETURN true; END $$;
    )SQL"),
              "");
    sid = connect();
  }
  // Folds both outcomes into one string, so a case can expect a count such as "10" or the full
  // error text.
  std::string count(std::optional<std::string> where, std::optional<bool> dry_run) {
    auto r = run_sync(
        count_rows(*state, {sid, scratch->name(), "public", "items", std::move(where), std::nullopt, dry_run}));
    return r.ok() ? std::to_string(r.value()) : r.error().display();
  }
  // Goes through the same session and database as count(), so its backend pid tells whether a
  // count ran on this connection or on another.
  std::shared_ptr<TabClient> shared_client() {
    auto s = run_sync(get_session(state->sessions, sid));
    auto c = run_sync(client_for_database(*s.value(), scratch->name()));
    return c.value();
  }
  std::string sid;
};

TEST_F(DryRunCount, RunsReadOnlyUnderATimeLimitOnItsOwnConnection) {
  const int shared_pid = shared_client()->client->backend_pid();
  // A settings or pid filter has the same value on every row: 25 means it held, 0 would mean it
  // did not.
  struct Case {
    std::string where;
    std::string expected;
  } cases[] = {
      {"id <= 10", "10"},
      {"current_setting('transaction_read_only') = 'on' AND current_setting('statement_timeout') = '5s'", "25"},
      {fmt::format("pg_backend_pid() <> {}", shared_pid), "25"},
      {"public.noted()", "cannot execute INSERT in a read-only transaction"},
      {"nextval('public.seq') > 0", "cannot execute nextval() in a read-only transaction"},
      {"id > 1;", "invalid input: The WHERE and ORDER BY fields each take one expression, without semicolons."},
  };
  for (const auto& c : cases) EXPECT_EQ(count(c.where, true), c.expected) << c.where;
  // The refused INSERT must leave nothing behind; noted() would otherwise have logged at least one
  // row.
  EXPECT_EQ(owner_scalar("SELECT count(*) FROM public.log"), "0");
}

// Lets dispatch run without a window: events are dropped and open_path reports success without
// opening anything.
class NullApp : public AppHandle {
 public:
  void emit(std::string_view, const json::Json&) override {}
  Result<Unit> open_path(const std::filesystem::path&) override { return Unit{}; }
};

// Sends JSON through the command table, so the key "dryRun" is tested along with the count itself.
TEST_F(DryRunCount, ThePageTurnsItOnByName) {
  ManagedStates states;
  states.manage(state);
  auto table = build_command_table();
  // The responder shares ownership of the promise, so an answer may come after dispatch returns;
  // get() blocks until it does.
  auto call = [&](json::Json payload) {
    auto promise = std::make_shared<std::promise<std::pair<bool, json::Json>>>();
    auto answer = promise->get_future();
    IpcRequest r;
    r.command = "count_rows";
    r.payload = std::move(payload);
    r.responder = Responder([promise](bool ok, json::Json v) { promise->set_value({ok, std::move(v)}); });
    table->dispatch(std::move(r), states, std::make_shared<NullApp>());
    return answer.get();
  };
  json::Json args = {{"sessionId", sid}, {"database", scratch->name()},     {"schema", "public"},
                     {"table", "items"}, {"whereClause", "public.noted()"}, {"executionId", nullptr},
                     {"dryRun", true}};
  EXPECT_EQ(call(args), std::make_pair(false, json::Json("cannot execute INSERT in a read-only transaction")));
  // A null flag must be accepted like an absent one, not rejected as a wrong type.
  args["dryRun"] = nullptr;
  args["whereClause"] = "id <= 3";
  EXPECT_EQ(call(args), std::make_pair(true, json::Json(3)));
  EXPECT_EQ(owner_scalar("SELECT count(*) FROM public.log"), "0");
}

TEST_F(DryRunCount, WithoutTheFlagTheUsersFilterKeepsTheSharedConnection) {
  const int shared_pid = shared_client()->client->backend_pid();
  EXPECT_EQ(count("id <= 10", std::nullopt), "10");
  EXPECT_EQ(count(fmt::format("pg_backend_pid() = {}", shared_pid), false), "25");
  EXPECT_EQ(count("current_setting('transaction_read_only') = 'off'", false), "25");
  // The user's own filter runs as written, writing function included.
  EXPECT_EQ(count("public.noted()", false), "25");
  // One log row per item: the function ran for all 25 rows and its writes were committed.
  EXPECT_EQ(owner_scalar("SELECT count(*) FROM public.log"), "25");
}

TEST_F(DryRunCount, ASlowConditionEndsAtTheTimeLimitAndIsRolledBack) {
  auto tab = shared_client();
  const auto started = std::chrono::steady_clock::now();
  // Called directly to pass a short limit. A single sleep lasts 30 s, so ending within 20 s proves
  // that the limit cut it off.
  auto slow = run_sync(count_rows_read_only(*tab->client, "public", "items", std::string("pg_sleep(30) IS NOT NULL"),
                                            std::chrono::milliseconds(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().display(), "the count took longer than 0.3 s, the time limit of a dry run");
  // Idle means neither an open nor a failed transaction; in a failed one the server would refuse
  // the next statement.
  EXPECT_EQ(run_sync(tab->client->transaction_status()), PQTRANS_IDLE);

  // A refused write leaves the connection outside any transaction too, and the next count works.
  auto refused = run_sync(count_rows_read_only(*tab->client, "public", "items", std::string("public.noted()")));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(run_sync(tab->client->transaction_status()), PQTRANS_IDLE);
  auto after = run_sync(count_rows_read_only(*tab->client, "public", "items", std::nullopt));
  ASSERT_TRUE(after.ok()) << after.error().display();
  EXPECT_EQ(after.value(), 25);
  EXPECT_EQ(owner_scalar("SELECT count(*) FROM public.log"), "0");
}

}  // namespace
}  // namespace pelmora
