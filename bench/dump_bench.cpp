// dump_database and restore_database of a pgbench scale-20 database through the app's tool runs, against
// bare `pg_dump -Fc` and `pg_restore` of the same data: wall time, and the peak memory the app adds to
// this process while the tools run. Reads the PELMORA_TEST_PG_* variables of scripts/services.sh.
//
// Each round dumps the database both ways into fresh files and restores each file into a new database
// owned by the test role, alternating which of the two goes first; the best times and the highest peak
// are reported.
//
// Built by CMake with -DPELMORA_BUILD_BENCH=ON. Run:
//   bash scripts/services.sh run -- build-bench/dump_bench DATABASE [rounds, default 3]
#include <fcntl.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "dump/dump.hpp"
#include "dump/restore.hpp"

extern char** environ;

namespace {

using namespace pelmora;
using namespace pelmora::bench;

// Runs a client tool with the test server in its environment; its wall time, or a negative one on failure.
double run_tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> vars = {"PGPASSWORD=" + env("PELMORA_TEST_PG_PASSWORD"),
                                   "PGHOST=" + env("PELMORA_TEST_PG_HOST"), "PGPORT=" + env("PELMORA_TEST_PG_PORT"),
                                   "PGUSER=" + env("PELMORA_TEST_PG_USER"), "PGSSLMODE=disable"};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("PG", 0) != 0) vars.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto start = Clock::now();
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ms_since(start);
}

struct Best {
  double ms = 1e18;
  void take(double v) { ms = std::min(ms, v); }
};

}  // namespace

int main(int argc, char** argv) {
  if (!under_services()) return 1;
  if (argc < 2) {
    std::fprintf(stderr, "usage: dump_bench DATABASE [rounds]\n");
    return 1;
  }
  const std::string source = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string bin = "/usr/lib/postgresql/15/bin/";
  auto app = make_bench_app("bench", source);
  if (!app) return 2;
  const auto dir = app->dir;
  Best bare_dump, app_dump, bare_restore, app_restore;
  double added_mb = 0;
  std::uint64_t bytes = 0;

  auto measured = [&](auto work) {
    const long idle_kb = status_kb("VmRSS");
    reset_peak();
    const auto start = Clock::now();
    const bool ok = work();
    const double ms = ms_since(start);
    added_mb = std::max(added_mb, static_cast<double>(status_kb("VmHWM") - idle_kb) / 1024);
    return ok ? ms : -1;
  };

  for (int round = 0; round < rounds; ++round) {
    const auto bare_file = (dir / fmt::format("bare-{}.dump", round)).string();
    const auto app_file = (dir / fmt::format("app-{}.dump", round)).string();
    const auto bare_db = fmt::format("bench_dump_bare_{}", round);
    const auto app_db = fmt::format("bench_dump_app_{}", round);
    const auto role = env("PELMORA_TEST_PG_USER");
    if (!superuser_exec(fmt::format("CREATE DATABASE {} OWNER {}", bare_db, role), "dump_bench") ||
        !superuser_exec(fmt::format("CREATE DATABASE {} OWNER {}", app_db, role), "dump_bench"))
      return 2;

    auto dump_bare = [&] { bare_dump.take(run_tool({bin + "pg_dump", "-Fc", "-f", bare_file, source})); };
    auto dump_app = [&] {
      DumpOptions o;
      o.format = BackupFormat::Custom;
      const double ms = measured([&] {
        auto r = run_sync(run_pg_dump(*app->state, DumpArgs{"bench", source, o, app_file, "bench-dump"}, nullptr));
        if (r.ok()) bytes = r.value().bytes;
        else std::fprintf(stderr, "dump_bench: %s\n", r.error().display().c_str());
        return r.ok();
      });
      if (ms >= 0) app_dump.take(ms);
    };
    auto restore_bare = [&] { bare_restore.take(run_tool({bin + "pg_restore", "-d", bare_db, bare_file})); };
    auto restore_app = [&] {
      const double ms = measured([&] {
        auto r =
            run_sync(run_restore(*app->state, RestoreArgs{"bench", app_db, app_file, {}, "bench-restore"}, nullptr));
        if (!r.ok()) std::fprintf(stderr, "dump_bench: %s\n", r.error().display().c_str());
        return r.ok();
      });
      if (ms >= 0) app_restore.take(ms);
    };
    if (round % 2 == 0) {
      dump_bare();
      dump_app();
      restore_bare();
      restore_app();
    } else {
      dump_app();
      dump_bare();
      restore_app();
      restore_bare();
    }
    superuser_exec(fmt::format("DROP DATABASE {} WITH (FORCE)", bare_db), "dump_bench");
    superuser_exec(fmt::format("DROP DATABASE {} WITH (FORCE)", app_db), "dump_bench");
  }

  std::printf("dump_database_pgbench: %.2f s (ratio %.3f vs pg_dump -Fc; goal <= 1.03; %.0f MB; best of %d)\n",
              app_dump.ms / 1000, app_dump.ms / bare_dump.ms, static_cast<double>(bytes) / (1 << 20), rounds);
  std::printf("pg_dump_fc_pgbench: %.2f s\n", bare_dump.ms / 1000);
  std::printf("restore_database_pgbench: %.2f s (ratio %.3f vs pg_restore; goal <= 1.03; best of %d)\n",
              app_restore.ms / 1000, app_restore.ms / bare_restore.ms, rounds);
  std::printf("pg_restore_pgbench: %.2f s\n", bare_restore.ms / 1000);
  std::printf("dump_restore_added_peak_memory: %.1f MB\n", added_mb);
  return 0;
}
