#pragma once
// A fixture for the console commands against the PostgreSQL peer: an application state with one open
// session (or more) registered under a known id, and answers as JSON with their timings zeroed.
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "commands/session_commands.hpp"
#include "commands/sql_commands.hpp"
#include "pg/pg_fixture.hpp"
#include "state/app_state.hpp"
#include "state/session_table.hpp"

namespace pelmora::testing {

class ConsoleFixture : public PgPeer {
 protected:
  void SetUp() override {
    PgPeer::SetUp();
    if (IsSkipped()) return;
    auto s = load_app_state(dir.path() / "config", std::optional<std::string>("no keychain in this test"));
    ASSERT_TRUE(s.ok()) << s.error().display();
    state = s.value();
    db = must_env("PELMORA_TEST_PG_DB");
  }
  // Opens a session for the profile and registers it under `id`.
  std::string connect(const ConnectionProfile& p, std::string id = "s1") {
    auto session = open_ok(p);
    if (session) run_sync(insert_session(state->sessions, id, session));
    return id;
  }
  Result<RunSqlResult> run(std::string sql, std::optional<std::uint64_t> caret = std::nullopt,
                           std::optional<std::uint64_t> limit = std::nullopt, std::string tab = "t1",
                           std::optional<std::string> execution = std::nullopt, std::string session = "s1") {
    RunSqlArgs a{session, db, std::move(tab), std::move(sql), caret, limit, std::move(execution)};
    return run_sync(run_sql(*state, std::move(a)));
  }
  // The answer as JSON with every elapsedMs set to 0, or the error text as a JSON string.
  json::Json run_json(std::string sql, std::optional<std::uint64_t> caret = std::nullopt,
                      std::optional<std::uint64_t> limit = std::nullopt, std::string tab = "t1") {
    auto r = run(std::move(sql), caret, limit, std::move(tab));
    if (!r.ok()) return r.error().display();
    json::Json j = r.value();
    j["elapsedMs"] = 0;
    for (auto& s : j["results"]) s["elapsedMs"] = 0;
    return j;
  }
  std::string tx(std::string tab = "t1", std::string session = "s1") {
    auto r = run_sync(tab_transaction(*state, {session, tab}));
    if (!r.ok()) return r.error().display();
    return std::string(transaction_state_name(r.value()));
  }
  // The first value of the first row of a statement run on the session's own connection.
  std::string scalar(std::string sql, std::string session = "s1") {
    auto s = run_sync(get_session(state->sessions, session));
    if (!s.ok()) return s.error().display();
    return value(first_client(*s.value()), std::move(sql));
  }

  std::shared_ptr<AppState> state;
  std::string db;
};

// The resident set size and its peak (kB) from /proc/self/status.
inline std::pair<long, long> rss_and_peak_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  long rss = -1, hwm = -1;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::stol(line.substr(6));
  }
  return {rss, hwm};
}
// Resets the peak to the current size (Linux: "5" to clear_refs).
inline bool reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace pelmora::testing
