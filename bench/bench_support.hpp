#pragma once
// What the benchmark programs that talk to the server share: the PELMORA_TEST_* variables of
// scripts/services.sh, waiting for a task from the main thread, and an app state holding one session.
#include <fcntl.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/system_executor.hpp>

#include "pg/connect/session.hpp"
#include "runtime/allocator.hpp"
#include "state/app_state.hpp"
#include "state/session_table.hpp"

extern char** environ;

namespace pelmora::bench {

using Clock = std::chrono::steady_clock;

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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

inline void run_sync(Task<void> task) {
  std::promise<void> done;
  auto f = done.get_future();
  asio::co_spawn(Runtime::get().executor(), std::move(task), [&](std::exception_ptr) { done.set_value(); });
  f.get();
}

// The same, but the waiting thread is woken from the thread where the task ends, as the dispatcher's
// answer leaves for the page from there: no hand-over onto the run time just to wake it.
template <class T>
T run_sync_answered_where_it_ends(Task<T> task) {
  std::optional<T> out;
  std::promise<void> done;
  auto f = done.get_future();
  asio::co_spawn(
      Runtime::get().executor(), [&]() -> Task<void> { out.emplace(co_await std::move(task)); },
      asio::bind_executor(asio::system_executor(), [&](std::exception_ptr) { done.set_value(); }));
  f.get();
  return std::move(*out);
}

// The server of the services run, as the test role, over TCP without TLS.
inline SessionConfig test_server_config(const std::string& database) {
  SessionConfig c;
  c.driver.hosts = {env("PELMORA_TEST_PG_HOST")};
  c.driver.ports = {static_cast<std::uint16_t>(std::stoi(env("PELMORA_TEST_PG_PORT")))};
  c.driver.user = env("PELMORA_TEST_PG_USER");
  c.driver.password = env("PELMORA_TEST_PG_PASSWORD");
  c.driver.application_name = "Pelmora";
  c.driver.ssl_mode = SslMode::Disable;
  c.ssl_mode = SslMode::Disable;
  c.database = database;
  return c;
}

// libpq's connection text for the same server and role.
inline std::string test_server_conninfo(const std::string& database) {
  return fmt::format("host={} port={} user={} password={} dbname={} sslmode=disable", env("PELMORA_TEST_PG_HOST"),
                     env("PELMORA_TEST_PG_PORT"), env("PELMORA_TEST_PG_USER"), env("PELMORA_TEST_PG_PASSWORD"),
                     database);
}

// The environment prefix that points psql at the same server and role.
inline std::string psql_env() {
  return fmt::format("PGPASSWORD='{}' PGSSLMODE=disable PGHOST={} PGPORT={} PGUSER={}", env("PELMORA_TEST_PG_PASSWORD"),
                     env("PELMORA_TEST_PG_HOST"), env("PELMORA_TEST_PG_PORT"), env("PELMORA_TEST_PG_USER"));
}

// An app state in a throwaway config folder (no keychain), holding the session `id` on the test server.
struct BenchApp {
  std::filesystem::path dir;
  std::shared_ptr<AppState> state;

  ~BenchApp() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

inline std::unique_ptr<BenchApp> make_bench_app(const std::string& id, const std::string& database) {
  tune_allocator();  // as the program does at start
  auto app = std::make_unique<BenchApp>();
  char dir_template[] = "/tmp/pelmora-bench.XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return nullptr;
  app->dir = dir;
  auto loaded = load_app_state(app->dir / "config", std::optional<std::string>("no keychain here"));
  if (!loaded.ok()) return nullptr;
  app->state = loaded.value();
  auto session = std::make_shared<Session>();
  session->label = "bench";
  session->config = std::make_shared<const SessionConfig>(test_server_config(database));
  run_sync(insert_session(app->state->sessions, id, session));
  return app;
}

// One psql run: its wall time, its own peak resident size and its exit status.
struct ChildRun {
  double ms = 0;
  long max_rss_kb = 0;
  int status = -1;
};

// Runs psql with `args` on `database` as the test role (the password through the environment, not the
// command line), its standard output thrown away and its error output into `errors_path`.
inline ChildRun run_psql_args(const std::vector<std::string>& extra, const std::string& database,
                              const std::string& errors_path) {
  const auto conninfo = fmt::format("host={} port={} user={} dbname={} sslmode=disable", env("PELMORA_TEST_PG_HOST"),
                                    env("PELMORA_TEST_PG_PORT"), env("PELMORA_TEST_PG_USER"), database);
  std::vector<std::string> args = {"psql", "-X", "-q", "-d", conninfo};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> vars = {"PGPASSWORD=" + env("PELMORA_TEST_PG_PASSWORD")};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("PGPASSWORD=", 0) != 0) vars.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ChildRun out;
  pid_t pid = 0;
  const auto start = Clock::now();
  const int spawned = posix_spawnp(&pid, "psql", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return out;
  struct rusage usage {};
  if (::wait4(pid, &out.status, 0, &usage) != pid) return out;
  out.ms = ms_since(start);
  out.max_rss_kb = usage.ru_maxrss;
  return out;
}

// A kB figure of /proc/self/status ("VmRSS", "VmHWM").
inline long status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

// Resets the peak resident size of this process to its present size.
inline bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// Runs statements as the superuser through the socket folder; a failure is printed with `who`.
inline bool superuser_exec(const std::string& sql, const char* who = "bench") {
  const auto conninfo = fmt::format("host={} port={} user=postgres dbname=postgres", env("PELMORA_TEST_PG_SOCKET_DIR"),
                                    env("PELMORA_TEST_PG_PORT"));
  PGconn* conn = PQconnectdb(conninfo.c_str());
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (ok) {
    PGresult* r = PQexec(conn, sql.c_str());
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) std::fprintf(stderr, "%s: %s", who, PQresultErrorMessage(r));
    PQclear(r);
  } else {
    std::fprintf(stderr, "%s: %s", who, PQerrorMessage(conn));
  }
  PQfinish(conn);
  return ok;
}

// One measure taken round after round. On a busy machine the mean follows the few rounds that another
// process held up; the median and the spread between the 10th and 90th percentiles show what a round
// costs and how much it moved.
struct Samples {
  std::vector<double> values;

  void add(double v) { values.push_back(v); }
  // Linear interpolation between the closest ranks; 0 without samples.
  double quantile(double q) const {
    if (values.empty()) return 0;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const double at = q * static_cast<double>(sorted.size() - 1);
    const auto low = static_cast<std::size_t>(std::floor(at));
    const std::size_t high = std::min(low + 1, sorted.size() - 1);
    return sorted[low] + (sorted[high] - sorted[low]) * (at - static_cast<double>(low));
  }
  double median() const { return quantile(0.5); }
  double mean() const {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
  }
  // "p10 A, p90 B" in milliseconds.
  std::string spread() const { return fmt::format("p10 {:.3f}, p90 {:.3f}", quantile(0.1), quantile(0.9)); }
};

// The median of the round-by-round ratios of two measures taken in turn: each round's pair met the same
// load, so this ratio moves least with a busy machine.
inline double median_ratio(const Samples& ours, const Samples& reference) {
  Samples ratios;
  for (std::size_t i = 0; i < ours.values.size() && i < reference.values.size(); ++i)
    if (reference.values[i] > 0) ratios.add(ours.values[i] / reference.values[i]);
  return ratios.median();
}

// The voluntary context switches of this process so far, every thread's: a thread that waits (for
// the socket, or for work handed over by another thread) gives up its processor once. Switches forced
// by other processes on a busy machine are left out.
inline long context_switches() {
  struct rusage usage {};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return usage.ru_nvcsw;
}

inline bool under_services() {
  if (!env("PELMORA_TEST_PG_PORT").empty()) return true;
  std::fprintf(stderr, "run under scripts/services.sh\n");
  return false;
}

}  // namespace pelmora::bench
