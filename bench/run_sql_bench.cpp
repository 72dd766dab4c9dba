// run_sql of 1000 rows against libpq running the same query in the same process (blocking PQexec on
// a connection of its own), and cancel latency: from cancel_query to the "cancelled" answer of a
// run_sql of pg_sleep(30). Reads the PELMORA_TEST_PG_* variables of scripts/services.sh; prints one
// line per measure.
//
// Built by CMake with -DPELMORA_BUILD_BENCH=ON (bench/run does that in build-bench). Run:
//   bash scripts/services.sh run -- build-bench/run_sql_bench
#include <libpq-fe.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "commands/session_commands.hpp"
#include "commands/sql_commands.hpp"
#include "pg/connect/session.hpp"
#include "state/app_state.hpp"
#include "state/session_table.hpp"

namespace {

using namespace pelmora;
using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

template <class T>
T run_sync(Task<T> task) {
  std::optional<T> out;
  std::promise<void> done;
  auto f = done.get_future();
  asio::co_spawn(
      Runtime::get().executor(), [&]() -> Task<void> { out.emplace(co_await std::move(task)); },
      [&](std::exception_ptr) { done.set_value(); });
  f.get();
  return std::move(*out);
}
void run_sync(Task<void> task) {
  std::promise<void> done;
  auto f = done.get_future();
  asio::co_spawn(Runtime::get().executor(), std::move(task), [&](std::exception_ptr) { done.set_value(); });
  f.get();
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

constexpr const char* kQuery = "SELECT g, md5(g::text) AS h, now() AS t FROM generate_series(1, 1000) g";

}  // namespace

int main() {
  if (env("PELMORA_TEST_PG_PORT").empty()) {
    std::fprintf(stderr, "run under scripts/services.sh\n");
    return 1;
  }
  char dir_template[] = "/tmp/pelmora-bench.XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return 2;
  auto loaded = load_app_state(std::string(dir) + "/config", std::optional<std::string>("no keychain here"));
  if (!loaded.ok()) return 2;
  auto state = loaded.value();

  SessionConfig c;
  c.driver.hosts = {env("PELMORA_TEST_PG_HOST")};
  c.driver.ports = {static_cast<std::uint16_t>(std::stoi(env("PELMORA_TEST_PG_PORT")))};
  c.driver.user = env("PELMORA_TEST_PG_USER");
  c.driver.password = env("PELMORA_TEST_PG_PASSWORD");
  c.driver.application_name = "Pelmora";
  c.database = env("PELMORA_TEST_PG_DB");
  auto session = std::make_shared<Session>();
  session->label = "bench";
  session->config = std::make_shared<const SessionConfig>(c);
  run_sync(insert_session(state->sessions, "bench", session));

  auto run = [&](std::string sql, std::optional<std::string> execution) {
    RunSqlArgs a{"bench", c.database, "tab", std::move(sql), std::nullopt, 1000, std::move(execution)};
    return run_sync(run_sql(*state, std::move(a)));
  };

  // run_sql of 1000 rows
  const int rounds = 200;
  if (!run(kQuery, std::nullopt).ok()) return 3;  // warm-up, opens the tab's connection
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    auto r = run(kQuery, std::nullopt);
    if (!r.ok() || r.value().results.at(0).rows.size() != 1000) return 3;
  }
  const double ours = ms_since(start) / rounds;

  const auto conninfo = fmt::format("host={} port={} user={} password={} dbname={} sslmode=disable",
                                    env("PELMORA_TEST_PG_HOST"), env("PELMORA_TEST_PG_PORT"), env("PELMORA_TEST_PG_USER"),
                                    env("PELMORA_TEST_PG_PASSWORD"), c.database);
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) return 4;
  PQclear(PQexec(conn, kQuery));
  start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    PGresult* r = PQexec(conn, kQuery);
    if (PQntuples(r) != 1000) return 4;
    PQclear(r);
  }
  const double libpq = ms_since(start) / rounds;
  PQfinish(conn);
  std::printf("run_sql_1000_rows: %.3f ms (ratio %.2f vs libpq PQexec of the same query; goal <= 2)\n", ours,
              ours / libpq);

  // cancel latency
  const int cancels = 10;
  double total = 0, worst = 0;
  for (int i = 0; i < cancels; ++i) {
    const auto id = fmt::format("cancel-{}", i);
    Clock::time_point cancel_started;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancel_started = Clock::now();
      (void)run_sync(cancel_query(*state, id));
    });
    auto r = run("SELECT pg_sleep(30)", id);
    const double latency = ms_since(cancel_started);
    canceller.join();
    if (r.ok() || r.error().display() != "cancelled") return 5;
    total += latency;
    worst = std::max(worst, latency);
  }
  std::printf("cancel_latency: %.2f ms mean, %.2f ms worst (goal: within 200 ms)\n", total / cancels, worst);
  std::system(fmt::format("rm -rf '{}'", dir).c_str());
  return 0;
}
