// `run_sql_file` of a plain-format dump into a fresh database, against `psql -X -q -f` of the same file
// into another fresh database: wall time, and the peak memory the run adds to this process against
// psql's whole peak resident size. Both continue past errors (psql's default) and neither wraps the
// file in one transaction. Reads the PELMORA_TEST_PG_* variables of scripts/services.sh; prints one line
// per measure.
//
// Each round restores into two new databases owned by the test role (made and dropped through the
// superuser's socket), alternating which of the two goes first; the best time of each and the highest
// peak are reported.
//
// Built by CMake with -DPELMORA_BUILD_BENCH=ON (bench/run makes the dump with the test role, so that its
// ownership statements hold for the same role, then runs it). Run:
//   bash scripts/services.sh run -- build-bench/script_file_bench DUMP.sql [rounds, default 3]
#include <fcntl.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "commands/script_file_commands.hpp"

namespace {

using namespace pelmora;
using namespace pelmora::bench;

// Runs psql on the file, its error output into `errors_path`, and reads its own peak resident size.
ChildRun run_psql(const std::string& dump, const std::string& database, const std::string& errors_path) {
  return run_psql_args({"-f", dump, "-o", "/dev/null"}, database, errors_path);
}

long count_lines_with(const std::string& path, const std::string& needle) {
  std::ifstream in(path);
  std::string line;
  long n = 0;
  while (std::getline(in, line)) n += line.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

// The row counts of the pgbench tables, as one text, to compare the two restores.
std::string row_counts(const std::string& database) {
  PGconn* conn = PQconnectdb(test_server_conninfo(database).c_str());
  std::string out = "?";
  if (PQstatus(conn) == CONNECTION_OK) {
    PGresult* r =
        PQexec(conn,
               "SELECT (SELECT count(*) FROM pgbench_accounts) || '/' || (SELECT count(*) FROM pgbench_tellers)"
               " || '/' || (SELECT count(*) FROM pgbench_branches) || '/' || (SELECT count(*) FROM pg_indexes"
               " WHERE tablename LIKE 'pgbench%')");
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) out = PQgetvalue(r, 0, 0);
    PQclear(r);
  }
  PQfinish(conn);
  return out;
}

struct Totals {
  double psql_ms = 1e18, ours_ms = 1e18, added_mb = 0, psql_mb = 0;
  long psql_errors = 0;
  ScriptRunSummary summary;
  std::uint64_t progress_events = 0;
  bool counts_match = true;
  std::string counts;
};

}  // namespace

int main(int argc, char** argv) {
  if (!under_services()) return 1;
  if (argc < 2) {
    std::fprintf(stderr, "usage: script_file_bench DUMP.sql [rounds]\n");
    return 1;
  }
  const std::string dump = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  struct stat st {};
  if (::stat(dump.c_str(), &st) != 0) return 1;
  const double mb = static_cast<double>(st.st_size) / (1 << 20);
  const auto role = env("PELMORA_TEST_PG_USER");
  const auto errors_path = fmt::format("/tmp/script_file_bench_{}.err", ::getpid());

  auto app = make_bench_app("bench", env("PELMORA_TEST_PG_DB"));
  if (!app) return 2;
  Totals t;
  for (int round = 0; round < rounds; ++round) {
    const auto psql_db = fmt::format("bench_restore_psql_{}", round);
    const auto app_db = fmt::format("bench_restore_app_{}", round);
    if (!superuser_exec(fmt::format("CREATE DATABASE {} OWNER {}", psql_db, role), "script_file_bench") ||
        !superuser_exec(fmt::format("CREATE DATABASE {} OWNER {}", app_db, role), "script_file_bench"))
      return 2;

    const auto with_psql = [&]() {
      const auto psql = run_psql(dump, psql_db, errors_path);
      if (psql.status != 0) {
        std::fprintf(stderr, "script_file_bench: psql failed (status %d)\n", psql.status);
        std::exit(3);
      }
      t.psql_ms = std::min(t.psql_ms, psql.ms);
      t.psql_mb = std::max(t.psql_mb, static_cast<double>(psql.max_rss_kb) / 1024);
      t.psql_errors = std::max(t.psql_errors, count_lines_with(errors_path, "ERROR:"));
      std::remove(errors_path.c_str());
    };
    const auto with_app = [&]() {
      const long idle_kb = status_kb("VmRSS");
      if (!reset_peak()) std::fprintf(stderr, "script_file_bench: could not reset the peak size\n");
      std::uint64_t events = 0;
      RunSqlFileArgs args{"bench", app_db, dump, ScriptOptions{false, false}, fmt::format("bench-file-{}", round)};
      const auto start = Clock::now();
      auto r = run_sync(run_sql_file_with(*app->state, args, [&](const ScriptProgress&) { ++events; }));
      const double ms = ms_since(start);
      const long peak_kb = status_kb("VmHWM");
      if (!r.ok()) {
        std::fprintf(stderr, "script_file_bench: run_sql_file failed: %s\n", r.error().display().c_str());
        std::exit(3);
      }
      if (ms < t.ours_ms) {
        t.ours_ms = ms;
        t.summary = r.value();
        t.progress_events = events;
      }
      t.added_mb = std::max(t.added_mb, static_cast<double>(peak_kb - idle_kb) / 1024);
    };
    if (round % 2 == 0) {
      with_psql();
      with_app();
    } else {
      with_app();
      with_psql();
    }
    const auto ours_counts = row_counts(app_db), psql_counts = row_counts(psql_db);
    t.counts_match = t.counts_match && ours_counts == psql_counts;
    t.counts = ours_counts;
    superuser_exec(fmt::format("DROP DATABASE {} WITH (FORCE)", psql_db), "script_file_bench");
    superuser_exec(fmt::format("DROP DATABASE {} WITH (FORCE)", app_db), "script_file_bench");
  }

  const auto& s = t.summary;
  std::printf("run_sql_file_pgbench_dump: %.2f s (ratio %.2f vs psql -X -q -f; goal <= 1.2; best of %d)\n",
              t.ours_ms / 1000, t.ours_ms / t.psql_ms, rounds);
  std::printf("psql_f_pgbench_dump: %.2f s (%.0f MB file, %.0f MB/s; best of %d)\n", t.psql_ms / 1000, mb,
              mb / (t.psql_ms / 1000), rounds);
  std::printf("run_sql_file_throughput: %.0f MB/s (%llu statements, %llu rows copied, %llu progress events)\n",
              mb / (t.ours_ms / 1000), static_cast<unsigned long long>(s.statements),
              static_cast<unsigned long long>(s.copied_rows), static_cast<unsigned long long>(t.progress_events));
  std::printf(
      "run_sql_file_added_peak_memory: %.1f MB (ratio %.2f vs psql's peak resident size; goal < 50 MB above idle)\n",
      t.added_mb, t.added_mb / t.psql_mb);
  std::printf("psql_f_peak_memory: %.1f MB\n", t.psql_mb);
  std::printf("run_sql_file_errors: %llu errors, %llu warnings (psql: %ld errors)\n",
              static_cast<unsigned long long>(s.error_count), static_cast<unsigned long long>(s.warning_count),
              t.psql_errors);
  std::printf("restored_counts_match_psql: %s (accounts/tellers/branches/indexes %s)\n", t.counts_match ? "yes" : "no",
              t.counts.c_str());
  return 0;
}
