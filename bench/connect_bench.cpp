// Connect latency: open a session connection, run "select 1", close it; against `psql -c 'select 1'`
// run the same way (a new connection each time). Reads the PELMORA_TEST_PG_* variables of
// scripts/services.sh; prints one line per measure.
//
// Built by CMake with -DPELMORA_BUILD_BENCH=ON (bench/run does that in build-bench). Run:
//   bash scripts/services.sh run -- build-bench/connect_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "pg/connect/session.hpp"
#include "secrets/secret_backend.hpp"

namespace {

using namespace pelmora;
using namespace pelmora::bench;

Task<bool> connect_once(std::shared_ptr<const SessionConfig> config) {
  auto tab = co_await connect_session(config, config->database);
  if (!tab.ok()) co_return false;
  auto r = co_await tab.value()->client->execute("select 1");
  co_return r.ok();
}

}  // namespace

int main() {
  if (!under_services()) return 1;
  const int rounds = 30;
  // The connection's TLS follows `tls` alone (set per mode below).
  SessionConfig c = test_server_config(env("PELMORA_TEST_PG_DB"));
  for (auto mode : {SslMode::Disable, SslMode::Require}) {
    TlsOptions tls;
    tls.ssl_mode = mode;
    auto built = build_tls_config(tls);
    if (!built.ok()) return 2;
    c.tls = built.value();
    auto config = std::make_shared<const SessionConfig>(c);
    run_sync(connect_once(config));  // warm-up
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
      if (!run_sync(connect_once(config))) return 3;
    const double ours = ms_since(start) / rounds;

    const auto cmd = fmt::format(
        "PGPASSWORD='{}' PGSSLMODE={} psql -X -q -h {} -p {} -U {} -d {} -c 'select 1' >/dev/null 2>&1",
        env("PELMORA_TEST_PG_PASSWORD"), mode == SslMode::Disable ? "disable" : "require", env("PELMORA_TEST_PG_HOST"),
        env("PELMORA_TEST_PG_PORT"), env("PELMORA_TEST_PG_USER"), env("PELMORA_TEST_PG_DB"));
    start = Clock::now();
    for (int i = 0; i < rounds; ++i)
      if (std::system(cmd.c_str()) != 0) return 4;
    const double psql = ms_since(start) / rounds;
    std::printf("connect_select1_%s: %.2f ms (ratio %.2f vs psql -c 'select 1')\n",
                mode == SslMode::Disable ? "plain" : "tls", ours, ours / psql);
  }
  return 0;
}
