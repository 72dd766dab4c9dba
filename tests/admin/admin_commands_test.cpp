/*
 * Sends administration commands through the dispatcher as JSON and compares the answers as text.
 * SetUp() registers the commands and hands the fixture's state to states; call() then dispatches
 * one request and blocks until its responder has answered. A table of cases covers bad arguments,
 * unknown sessions, read-only refusals and server errors. Afterwards the test checks that the
 * refused commands opened no connection and that a role is written with its keys in order.
 */
#include <gtest/gtest.h>

#include <future>

#include "admin/admin_fixture.hpp"
#include "commands/dispatcher.hpp"
#include "object_commands/admin_commands.hpp"

namespace pelmora {
namespace {

using json::Json;

// Stands in for the application: events are dropped and opening a path reports success without
// doing anything.
class NoApp : public AppHandle {
 public:
  void emit(std::string_view, const Json&) override {}
  Result<Unit> open_path(const std::filesystem::path&) override { return Unit{}; }
};

// The administration commands as the page reaches them: arguments read by the dispatcher, the session
// looked up, the read-only guards in front of any connection.
class AdminCommandsTest : public testing::AdminFixture {
 protected:
  void SetUp() override {
    AdminFixture::SetUp();
    // A skip or fatal failure in the base SetUp() only returns from that function, so it has to be
    // checked here before state is used.
    if (IsSkipped() || HasFatalFailure()) return;
    states.manage(state);
    table.task("server_activity", server_activity);
    table.task("signal_backend", signal_backend);
    table.task("list_roles", list_roles);
    table.task("extension_action", extension_action);
    table.task("run_maintenance", run_maintenance);
  }
  // The answer as JSON, an error as "error: " and its text.
  std::string call(const std::string& name, Json payload) {
    // A promise can't be copied, so the responder shares it through a pointer, which also keeps it
    // alive if the answer comes after dispatch() has returned.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    IpcRequest r;
    r.command = name;
    r.payload = std::move(payload);
    r.responder = Responder([promise](bool ok, Json v) {
      // A text error is used without its JSON quotes, so the cases can spell out the plain
      // message; successful answers stay as JSON, such as false.
      promise->set_value(ok ? v.dump() : "error: " + (v.is_string() ? v.get<std::string>() : v.dump()));
    });
    table.dispatch(std::move(r), states, std::make_shared<NoApp>());
    // Waits without a time limit: a command that kept its responder and never answered would hang
    // the test here.
    return future.get();
  }
  CommandTable table;
  ManagedStates states;
};

TEST_F(AdminCommandsTest, ArgumentsGuardsAndAnswers) {
  const auto db = scratch->name();
  const std::string read_only =
      "error: invalid input: This connection is read-only. Edit the connection to allow changes.";
  struct Case {
    std::string command;
    Json payload;
    std::string expect;  // the whole answer, or its start when it ends with "…"
  };
  // Several cases are wrong in two ways to fix the order of the checks: session nope with a
  // missing cascade or an unknown action must give the argument error, so arguments are read
  // before the session is looked up. The pid 2147483648 is one above the largest 32-bit signed
  // value. The ro cases name postgres, a database this test opens nowhere else, so the count below
  // can prove that no connection was made.
  const Case cases[] = {
      {"server_activity", {{"sessionId", "nope"}, {"database", db}}, "error: session nope is not connected"},
      {"signal_backend",
       {{"sessionId", "s1"}, {"database", db}, {"pid", 2147483648LL}, {"terminate", false}},
       "error: invalid args `pid` for command `signal_backend`: …"},
      {"signal_backend", {{"sessionId", "s1"}, {"database", db}, {"pid", 1}, {"terminate", false}}, "false"},
      {"extension_action",
       {{"sessionId", "nope"}, {"database", db}, {"name", "x"}, {"action", {{"kind", "drop"}}}},
       "error: invalid args `action` for command `extension_action`: missing field `cascade`"},
      {"extension_action",
       {{"sessionId", "ro"}, {"database", "postgres"}, {"name", "x"}, {"action", {{"kind", "update"}}}},
       read_only},
      {"run_maintenance",
       {{"sessionId", "ro"}, {"database", "postgres"}, {"schema", "s"}, {"table", "t"}, {"action", "truncate"}},
       read_only},
      {"run_maintenance",
       {{"sessionId", "nope"}, {"database", db}, {"schema", "s"}, {"table", "t"}, {"action", "vacuum"}},
       "error: invalid args `action` for command `run_maintenance`: unknown variant `vacuum`, expected one of "
       "`vacuumAnalyze`, `analyze`, `reindex` or `truncate`"},
      {"run_maintenance",
       {{"sessionId", "s1"}, {"database", db}, {"schema", "public"}, {"table", "gone"}, {"action", "analyze"}},
       "error: relation \"public.gone\" does not exist"},
  };
  for (const auto& c : cases) {
    const auto got = call(c.command, c.payload);
    // The mark "…" takes three bytes in UTF-8, hence the 3; what stands before it must match the
    // start of the answer, which rfind() at position 0 checks.
    if (c.expect.size() >= 3 && c.expect.compare(c.expect.size() - 3, 3, "…") == 0)
      EXPECT_EQ(got.rfind(c.expect.substr(0, c.expect.size() - 3), 0), 0u) << c.command << ": " << got;
    else EXPECT_EQ(got, c.expect) << c.command << " " << c.payload.dump();
  }
  // The read-only refusals opened nothing on the database they named.
  EXPECT_EQ(session("ro")->database_clients.count("postgres"), 0u);
  EXPECT_TRUE(session("ro")->tab_clients.empty());

  // The roles answer writes every member in order.
  const auto roles = Json::parse(call("list_roles", {{"sessionId", "s1"}, {"database", db}}));
  // Stops here if the list is empty, because roles[0] is read next.
  ASSERT_TRUE(roles.is_array() && !roles.empty());
  std::vector<std::string> keys;
  for (auto it = roles[0].begin(); it != roles[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(fmt::format("{}", fmt::join(keys, ",")),
            "name,canLogin,superuser,createDb,createRole,replication,bypassRls,inherit,connectionLimit,validUntil,"
            "memberOf,comment,system");
}

}  // namespace
}  // namespace pelmora
