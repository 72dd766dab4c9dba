/*
 * Drives the session commands against a live PostgreSQL server: connecting a saved profile,
 * looking up a session, disconnecting it, trying a connection without keeping it, and cancelling a
 * query. The fixture builds fresh app state in a temporary directory, and the commands work on
 * that shared state. Order matters in the connect test: a profile must be saved before its id can
 * be connected, and the session handle is fetched before the disconnect that removes it.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "commands/profile_commands.hpp"
#include "commands/session_commands.hpp"
#include "pg/connect/session.hpp"
#include "pg/pg_peer.hpp"
#include "secrets/encrypted_file.hpp"
#include "state/app_state.hpp"
#include "test_support.hpp"

namespace pelmora {
namespace {

using testing::must_env;
using testing::run_sync;

class SessionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed ASSERT here keeps gtest from running the test body, so the bodies can
    // dereference state without checking it.
    if (!testing::test_env("PELMORA_TEST_PG_PORT")) GTEST_SKIP() << "PostgreSQL peer not configured";
    auto s = load_app_state(dir.path(), std::optional<std::string>("no keychain in this test"));
    ASSERT_TRUE(s.ok()) << s.error().display();
    state = s.value();
  }
  ConnectionProfileInput input(std::optional<std::string> password) {
    ConnectionProfileInput in;
    in.name = "local";
    in.source.kind = SourceKind::Manual;
    in.source.host = must_env("PELMORA_TEST_PG_HOST");
    in.source.port = testing::pg_port();
    in.database = must_env("PELMORA_TEST_PG_DB");
    in.username = must_env("PELMORA_TEST_PG_USER");
    in.password = std::move(password);
    // These two flags come back as true in the connect answer, where poolerMode, not set here, is
    // false.
    in.advanced.read_only = true;
    in.advanced.show_system_schemas = true;
    return in;
  }
  std::string secrets_text() {
    // The cast is unchecked and relies on SetUp having left the encrypted file backend in
    // secret_store.
    return testing::read_file_text(static_cast<EncryptedFileBackend&>(*state->secret_store).path());
  }
  testing::TempDir dir;
  std::shared_ptr<AppState> state;
};

TEST_F(SessionCommands, ConnectRegistersAndDisconnectCloses) {
  auto saved = save_connection_profile(*state, {input(must_env("PELMORA_TEST_PG_PASSWORD"))});
  ASSERT_TRUE(saved.ok()) << saved.error().display();
  auto info = run_sync(connect_profile(*state, {saved->id}));
  ASSERT_TRUE(info.ok()) << info.error().display();
  json::Json j = info.value();
  EXPECT_EQ(j["sessionId"].get<std::string>().size(), 36u);
  EXPECT_TRUE(j["serverVersion"].is_string());
  EXPECT_EQ(j["database"], must_env("PELMORA_TEST_PG_DB"));
  EXPECT_EQ(j["readOnly"], true);
  EXPECT_EQ(j["poolerMode"], false);
  EXPECT_EQ(j["showSystemSchemas"], true);
  std::vector<std::string> keys;
  // Comparing the keys in iteration order pins the order of the members as well as their names.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"sessionId", "serverVersion", "database", "readOnly", "poolerMode",
                                            "showSystemSchemas"}));

  auto again = run_sync(connect_profile(*state, {saved->id}));
  ASSERT_TRUE(again.ok());
  // One profile can have several sessions open at once; this second one must outlive the
  // disconnect of the first.
  EXPECT_NE(again->session_id, info->session_id);

  // The handle taken here keeps the session readable after it leaves the map, so its emptied
  // client list can be checked.
  auto session = run_sync(get_session(state->sessions, info->session_id));
  ASSERT_TRUE(session.ok());
  EXPECT_TRUE(run_sync(disconnect_session(*state, {info->session_id})).ok());
  EXPECT_TRUE(session.value()->database_clients.empty());
  EXPECT_EQ(run_sync(get_session(state->sessions, info->session_id)).error().display(),
            fmt::format("session {} is not connected", info->session_id));
  EXPECT_EQ(run_sync(disconnect_session(*state, {info->session_id})).error().display(),
            fmt::format("session {} is not connected", info->session_id));
  EXPECT_EQ(run_sync(get_session(state->sessions, "")).error().display(), "session  is not connected");
  EXPECT_TRUE(run_sync(get_session(state->sessions, again->session_id)).ok());

  EXPECT_EQ(run_sync(connect_profile(*state, {"nope"})).error().display(), "not found: connection profile nope");
}

TEST_F(SessionCommands, TestConnectionAnswersAndLeavesNoSecretsBehind) {
  auto ok = run_sync(test_connection(*state, {input(must_env("PELMORA_TEST_PG_PASSWORD"))}));
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  EXPECT_TRUE(ok->success);
  EXPECT_EQ(ok->message, "Connected successfully");
  EXPECT_TRUE(ok->server_version);

  // A refused login is an answer, not an error: the Result is ok and success is false. An input
  // that fails validation, such as the color below, makes the Result itself fail.
  auto wrong = run_sync(test_connection(*state, {input("not-the-password")}));
  ASSERT_TRUE(wrong.ok());
  EXPECT_FALSE(wrong->success);
  EXPECT_EQ(wrong->message,
            fmt::format("password authentication failed for user \"{}\"", must_env("PELMORA_TEST_PG_USER")));
  EXPECT_FALSE(wrong->server_version);

  // A saved profile's password serves a test whose input carries none.
  auto saved = save_connection_profile(*state, {input(must_env("PELMORA_TEST_PG_PASSWORD"))});
  ASSERT_TRUE(saved.ok());
  auto named = input(std::nullopt);
  named.id = saved->id;
  auto reused = run_sync(test_connection(*state, {named}));
  ASSERT_TRUE(reused.ok());
  EXPECT_TRUE(reused->success) << reused->message;

  auto bad = input(std::nullopt);
  bad.color = "red";
  EXPECT_FALSE(run_sync(test_connection(*state, {bad})).ok());

  EXPECT_EQ(secrets_text().find("connection-test-"), std::string::npos);
  // This body never calls connect_profile, so an entry in the map could come only from a
  // connection test.
  EXPECT_TRUE(state->sessions.map.empty());
}

TEST_F(SessionCommands, CancelOfAnUnknownIdAnswersNull) {
  // Unlike disconnect_session, which reports an unknown id as an error, cancelling one counts as
  // success.
  EXPECT_TRUE(run_sync(cancel_query(*state, {"no-such-run"})).ok());
}

}  // namespace
}  // namespace pelmora
