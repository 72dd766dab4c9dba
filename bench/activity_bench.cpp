// `server_activity` and `server_locks` with many idle client connections open (200 by default): the
// answer time through the app's reading (query, JSON text, records) against the same query text run by
// psql, both as `psql -c` (a new process and connection each time) and inside one running psql session.
// Reads the PELMORA_TEST_PG_* variables of scripts/services.sh; the server needs max_connections above
// the number of idle connections. Prints one line per measure.
//
// Built by CMake with -DPELMORA_BUILD_BENCH=ON (bench/run does that in build-bench). Run:
//   bash scripts/services.sh run -- build-bench/activity_bench [idle connections, default 200]
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "activity/server_activity.hpp"
#include "bench_support.hpp"

namespace {

using namespace pelmora;
using namespace pelmora::bench;

double shell_ms(const std::string& command, int rounds) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i)
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "activity_bench: failed: %s\n", command.c_str());
      std::exit(4);
    }
  return ms_since(start) / rounds;
}

// The time of one query inside a running psql: a session of `n` of them minus a session of one.
double psql_in_session_ms(const std::string& sql, const std::string& database, int n) {
  const auto script = [&](int count) {
    const auto path = fmt::format("/tmp/activity_bench_{}_{}.sql", ::getpid(), count);
    std::ofstream out(path);
    for (int i = 0; i < count; ++i) out << sql << ";\n";
    return path;
  };
  const auto one = script(1), many = script(n);
  const auto run = [&](const std::string& path) {
    return fmt::format("{} psql -X -q -d {} -f {} >/dev/null", psql_env(), database, path);
  };
  shell_ms(run(one), 1);
  double single = 1e9, repeated = 1e9;
  for (int i = 0; i < 3; ++i) {
    single = std::min(single, shell_ms(run(one), 1));
    repeated = std::min(repeated, shell_ms(run(many), 1));
  }
  std::remove(one.c_str());
  std::remove(many.c_str());
  return std::max(0.0, repeated - single) / (n - 1);
}

std::string one_line(std::string sql) {
  std::replace(sql.begin(), sql.end(), '\n', ' ');
  return sql;
}

}  // namespace

int main(int argc, char** argv) {
  if (!under_services()) return 1;
  const int idle = argc > 1 ? std::atoi(argv[1]) : 200;
  const auto database = env("PELMORA_TEST_PG_DB");
  std::vector<PGconn*> peers;
  for (int i = 0; i < idle; ++i) {
    PGconn* c = PQconnectdb((test_server_conninfo(database) + " application_name=idle_peer").c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      std::fprintf(stderr, "activity_bench: idle connection %d: %s", i + 1, PQerrorMessage(c));
      PQfinish(c);
      break;
    }
    peers.push_back(c);
  }

  auto tab = run_sync(connect_session(std::make_shared<const SessionConfig>(test_server_config(database)), database));
  if (!tab.ok()) {
    std::fprintf(stderr, "activity_bench: %s\n", tab.error().display().c_str());
    return 2;
  }
  auto& client = *tab.value()->client;
  const auto activity_once = [&]() {
    auto r = run_sync(load_server_activity(client));
    if (!r.ok() || r.value().size() < peers.size()) {
      std::fprintf(stderr, "activity_bench: server_activity: %s\n",
                   r.ok() ? "rows missing" : r.error().display().c_str());
      std::exit(3);
    }
    return json::Json(r.value()).dump().size();
  };
  const auto locks_once = [&](bool all) {
    auto r = run_sync(load_server_locks(client, all));
    if (!r.ok()) {
      std::fprintf(stderr, "activity_bench: server_locks: %s\n", r.error().display().c_str());
      std::exit(3);
    }
    return json::Json(r.value()).dump().size();
  };
  const int batches = 5, rounds = 10, psql_rounds = 10;
  const auto best_ms = [&](auto&& once) {
    once();
    double best = 1e9;
    for (int b = 0; b < batches; ++b) {
      const auto start = Clock::now();
      for (int i = 0; i < rounds; ++i) once();
      best = std::min(best, ms_since(start) / rounds);
    }
    return best;
  };
  const double activity_ms = best_ms(activity_once);
  const double locks_ms = best_ms([&] { return locks_once(false); });
  const double all_locks_ms = best_ms([&] { return locks_once(true); });

  // psql started anew for each run, as `psql -c` would be; the text goes through a file since it holds
  // both kinds of quotes.
  const auto psql_new_process_ms = [&](const std::string& sql) {
    const auto path = fmt::format("/tmp/activity_bench_{}_c.sql", ::getpid());
    std::ofstream(path) << sql << ";\n";
    const auto command = fmt::format("{} psql -X -q -d {} -f {} >/dev/null", psql_env(), database, path);
    shell_ms(command, 1);
    const double ms = shell_ms(command, psql_rounds);
    std::remove(path.c_str());
    return ms;
  };
  const auto activity_sql = server_activity_sql(), locks_sql = server_locks_sql(false);
  const double psql_activity = psql_new_process_ms(activity_sql);
  const double psql_locks = psql_new_process_ms(locks_sql);
  const double session_activity = psql_in_session_ms(one_line(activity_sql), database, 30);
  const double session_locks = psql_in_session_ms(one_line(locks_sql), database, 30);

  std::printf("activity_idle_connections: %zu\n", peers.size());
  std::printf("server_activity_%zu_idle: %.2f ms (goal < 50 ms; ratio %.2f vs psql -c, %.2f ms; goal <= 1.5)\n",
              peers.size(), activity_ms, activity_ms / psql_activity, psql_activity);
  std::printf("server_locks_%zu_idle: %.2f ms (goal < 50 ms; ratio %.2f vs psql -c, %.2f ms; goal <= 1.5)\n",
              peers.size(), locks_ms, locks_ms / psql_locks, psql_locks);
  std::printf("server_locks_all_%zu_idle: %.2f ms\n", peers.size(), all_locks_ms);
  std::printf(
      "server_activity_vs_psql_in_session: %.2f ms (ratio %.2f vs the same query inside a running psql, %.2f ms)\n",
      activity_ms, activity_ms / session_activity, session_activity);
  std::printf(
      "server_locks_vs_psql_in_session: %.2f ms (ratio %.2f vs the same query inside a running psql, %.2f ms)\n",
      locks_ms, locks_ms / session_locks, session_locks);
  for (auto* c : peers) PQfinish(c);
  return 0;
}
