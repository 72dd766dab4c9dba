// run_sql of 1000 rows against libpq running the same query in the same process (blocking PQexec on
// a connection of its own), and cancel latency: from cancel_query to the "cancelled" answer of a
// run_sql of pg_sleep(30). Reads the PELMORA_TEST_PG_* variables of scripts/services.sh; prints one
// line per measure.
//
// Built by CMake with -DPELMORA_BUILD_BENCH=ON (bench/run does that in build-bench). Run:
//   bash scripts/services.sh run -- build-bench/run_sql_bench
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "commands/session_commands.hpp"
#include "commands/sql_commands.hpp"

namespace {

using namespace pelmora;
using namespace pelmora::bench;

constexpr const char* kQuery = "SELECT g, md5(g::text) AS h, now() AS t FROM generate_series(1, 1000) g";

}  // namespace

int main() {
  if (!under_services()) return 1;
  const auto database = env("PELMORA_TEST_PG_DB");
  auto app = make_bench_app("bench", database);
  if (!app) return 2;
  auto& state = *app->state;

  auto run = [&](std::string sql, std::optional<std::string> execution) {
    RunSqlArgs a{"bench", database, "tab", std::move(sql), std::nullopt, 1000, std::move(execution)};
    return run_sync(run_sql(state, std::move(a)));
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

  PGconn* conn = PQconnectdb(test_server_conninfo(database).c_str());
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
      (void)run_sync(cancel_query(state, {id}));
    });
    auto r = run("SELECT pg_sleep(30)", id);
    const double latency = ms_since(cancel_started);
    canceller.join();
    if (r.ok() || r.error().display() != "cancelled") return 5;
    total += latency;
    worst = std::max(worst, latency);
  }
  std::printf("cancel_latency: %.2f ms mean, %.2f ms worst (goal: within 200 ms)\n", total / cancels, worst);
  return 0;
}
