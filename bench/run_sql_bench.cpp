// run_sql of 1000 rows against libpq running the same query in the same process (blocking PQexec on
// a connection of its own), and cancel latency: from cancel_query to the "cancelled" answer of a
// run_sql of pg_sleep(30). Reads the PELMORA_TEST_PG_* variables of scripts/services.sh; prints one
// line per measure.
//
// Built by CMake with -DPELMORA_BUILD_BENCH=ON (bench/run does that in build-bench). Run:
//   bash scripts/services.sh run -- build-bench/run_sql_bench
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "commands/dispatcher.hpp"
#include "commands/session_commands.hpp"
#include "commands/sql_commands.hpp"
#include "json/write_text.hpp"
#include "state/session_lookup.hpp"

namespace {

using namespace pelmora;
using namespace pelmora::bench;

constexpr const char* kQuery = "SELECT g, md5(g::text) AS h, now() AS t FROM generate_series(1, 1000) g";

// The cursor batch of a console run in transaction mode with a row limit of 1000, the closing probe at
// its end.
std::string console_batch(const char* sql) {
  return fmt::format(
      "BEGIN;\nDECLARE pelmora_rows NO SCROLL CURSOR FOR {}\n;\nFETCH 1001 FROM pelmora_rows;\nCLOSE "
      "pelmora_rows;\nCOMMIT;\nSELECT now() = statement_timestamp()",
      sql);
}

// Parse and describe as the unnamed statement in one round trip (a pipeline with one sync), as a console
// run asks for a statement's columns.
bool describe_in_one_round_trip(PGconn* conn, const char* sql) {
  if (PQenterPipelineMode(conn) == 0) return false;
  if (PQsendPrepare(conn, "", sql, 0, nullptr) == 0 || PQsendDescribePrepared(conn, "") == 0 ||
      PQpipelineSync(conn) == 0)
    return false;
  bool described = false;
  int nulls = 0;
  for (;;) {
    PGresult* r = PQgetResult(conn);
    if (r == nullptr) {
      if (++nulls > 1) return false;  // two in a row: the connection broke before the sync
      continue;                       // the end of one of the pipeline's queries
    }
    nulls = 0;
    const auto status = PQresultStatus(r);
    if (status == PGRES_COMMAND_OK && PQnfields(r) > 0) described = true;
    PQclear(r);
    if (status == PGRES_PIPELINE_SYNC) break;
  }
  return PQexitPipelineMode(conn) != 0 && described;
}

}  // namespace

int main() {
  if (!under_services()) return 1;
  const auto database = env("PELMORA_TEST_PG_DB");
  auto app = make_bench_app("bench", database);
  if (!app) return 2;
  auto& state = *app->state;

  // The page's answer leaves from the thread where the command's task ends: so does the wake-up here.
  auto run = [&](std::string sql, std::optional<std::string> execution) {
    RunSqlArgs a{"bench", database, "tab", std::move(sql), std::nullopt, 1000, std::move(execution)};
    return run_sync_answered_where_it_ends(run_sql(state, std::move(a)));
  };

  // run_sql of 1000 rows, with and without writing the answer's JSON text as the dispatcher does (what
  // goes to the page), with an execution id as the console sends it (cancellable), and the references in
  // libpq alone; they are taken in turn, round after round, so that a busy machine weighs on each alike.
  // Each prints its median and spread; ratios are of medians, and the median of the rounds' own ratios.
  // PELMORA_BENCH_ROUNDS: fewer rounds, for a run under a profiler.
  const int rounds = env("PELMORA_BENCH_ROUNDS").empty() ? 200 : std::max(1, std::stoi(env("PELMORA_BENCH_ROUNDS")));
  if (!run(kQuery, std::nullopt).ok()) return 3;  // warm-up, opens the tab's connection
  PGconn* conn = PQconnectdb(test_server_conninfo(database).c_str());
  if (PQstatus(conn) != CONNECTION_OK) return 4;
  PQclear(PQexec(conn, kQuery));
  // The same protocol steps a console run takes, in libpq alone: the statement parsed and described in
  // one round trip, the transaction probe, then the cursor batch with the closing probe. The floor of
  // that protocol.
  const std::string batch = console_batch(kQuery);
  Samples ours, ours_json, ours_cancellable, libpq, protocol;
  std::size_t answer_bytes = 0;
  // Each measure returns false when its answer is wrong.
  const std::function<bool(int)> measures[] = {
      [&](int) {
        auto r = run(kQuery, std::nullopt);
        return r.ok() && r.value().results.at(0).rows.size() == 1000;
      },
      [&](int) {
        // The dispatcher's own answer: the result written straight to JSON text.
        auto r = reply(run(kQuery, std::nullopt));
        if (!r.ok || !r.text) return false;
        answer_bytes = r.text->text.size();
        return true;
      },
      [&](int) {
        PGresult* plain = PQexec(conn, kQuery);
        const bool right = PQntuples(plain) == 1000;
        PQclear(plain);
        return right;
      },
      [&](int round) {
        auto r = reply(run(kQuery, fmt::format("round-{}", round)));
        return r.ok && r.text;
      },
      [&](int) {
        if (!describe_in_one_round_trip(conn, kQuery)) return false;
        PQclear(PQexec(conn, "SELECT now() = statement_timestamp()"));
        if (!PQsendQuery(conn, batch.c_str())) return false;
        int tuples = 0;
        while (PGresult* r = PQgetResult(conn)) {
          if (PQresultStatus(r) == PGRES_TUPLES_OK && PQnfields(r) == 3) tuples = PQntuples(r);
          PQclear(r);
        }
        return tuples == 1000;
      },
  };
  Samples* samples[] = {&ours, &ours_json, &libpq, &ours_cancellable, &protocol};
  constexpr int kMeasures = 5;
  // PELMORA_BENCH_PROFILE=N: only measure N, round after round, for a profiler or perf stat (0 run_sql,
  // 1 with its JSON answer, 2 PQexec, 3 with an execution id, 4 the console's steps in libpq; 5 and 6:
  // run_sql of one row with its answer, with an execution id; 7: the JSON answer of one 1,000-row result
  // written again and again; 8: measure 1 with the command's task started on the tab connection's own
  // strand, which shows what the hand-over from the run time to the connection's loop costs); prints its
  // median alone.
  if (const auto only = env("PELMORA_BENCH_PROFILE"); !only.empty()) {
    const int m = std::stoi(only);
    if (m < 0 || m > 8) return 1;
    std::optional<asio::any_io_executor> strand;
    if (m == 8) {
      auto session = run_sync(get_session(state, "bench"));
      if (!session.ok()) return 3;
      auto tab = run_sync(existing_tab_client(*session.value(), "tab"));
      if (!tab) return 3;
      strand = tab->client->executor();
    }
    Samples alone;
    const auto written = m == 7 ? run(kQuery, std::nullopt) : Result<RunSqlResult>(RunSqlResult{});
    if (!written.ok()) return 3;
    for (int i = 0; i < rounds; ++i) {
      const auto start = Clock::now();
      if (m < kMeasures && !measures[m](i)) return 3;
      if (m == 7) {
        std::string text;
        write_json(text, written.value());
        if (text.empty()) return 3;
      }
      if (m == 8) {
        RunSqlArgs a{"bench", database, "tab", kQuery, std::nullopt, 1000, std::nullopt};
        std::optional<Result<RunSqlResult>> out;
        std::promise<void> done;
        asio::co_spawn(
            *strand, [&]() -> Task<void> { out.emplace(co_await run_sql(state, std::move(a))); },
            asio::bind_executor(asio::system_executor(), [&](std::exception_ptr) { done.set_value(); }));
        done.get_future().get();
        if (!reply(std::move(*out)).ok) return 3;
      }
      if (m >= kMeasures && m < 7 &&
          !reply(run("SELECT 1", m == 6 ? std::optional<std::string>(fmt::format("one-{}", i)) : std::nullopt)).ok)
        return 3;
      alone.add(ms_since(start));
    }
    std::printf("measure %d: %.3f ms median (%s) over %d rounds\n", m, alone.median(), alone.spread().c_str(), rounds);
    return 0;
  }
  // Each round takes the measures in another order, every order in turn, so that each follows every
  // other one equally often: a measure that always came after PQexec (the app's threads idle meanwhile,
  // which then wake more slowly on a busy machine) would pay for its place, not for its work.
  std::array<int, kMeasures> order{0, 1, 2, 3, 4};
  for (int i = 0; i < rounds; ++i) {
    std::next_permutation(order.begin(), order.end());
    for (const int m : order) {
      const auto start = Clock::now();
      if (!measures[m](i)) return m == 2 || m == 4 ? 4 : 3;
      samples[m]->add(ms_since(start));
    }
  }
  const double ratio = ours_json.median() / libpq.median();
  std::printf("run_sql_1000_rows: %.3f ms median (%s; ratio %.2f vs libpq PQexec of the same query, %.3f ms median)\n",
              ours.median(), ours.spread().c_str(), ours.median() / libpq.median(), libpq.median());
  std::printf(
      "run_sql_1000_rows_with_json_answer: %.3f ms median (%s; ratio %.2f vs libpq PQexec of the same query, %.3f ms "
      "median, %s; median of the rounds' ratios %.2f; mean %.3f ms against %.3f ms, ratio %.2f; %zu bytes of JSON; "
      "goal 1.3)\n",
      ours_json.median(), ours_json.spread().c_str(), ratio, libpq.median(), libpq.spread().c_str(),
      median_ratio(ours_json, libpq), ours_json.mean(), libpq.mean(), ours_json.mean() / libpq.mean(), answer_bytes);
  std::printf(
      "run_sql_1000_rows_cancellable: %.3f ms median (%s; ratio %.2f vs libpq PQexec; with an execution id, as the "
      "console sends it)\n",
      ours_cancellable.median(), ours_cancellable.spread().c_str(), ours_cancellable.median() / libpq.median());
  std::printf(
      "libpq_console_protocol_1000_rows: %.3f ms median (%s; ratio %.2f vs libpq PQexec; the same describe, probe and "
      "cursor batch in libpq alone, %.2f of run_sql's time)\n",
      protocol.median(), protocol.spread().c_str(), protocol.median() / libpq.median(),
      protocol.median() / ours_json.median());

  // The answer's text alone, on one result: the writer the dispatcher uses, and the tree and its dump
  // that it replaced.
  {
    const auto r = run(kQuery, std::nullopt);
    if (!r.ok()) return 3;
    const int writes = rounds;
    Samples text_ms, tree_ms;
    std::size_t bytes = 0;
    for (int i = 0; i < writes; ++i) {
      auto start = Clock::now();
      std::string text;
      write_json(text, r.value());
      bytes += text.size();
      text_ms.add(ms_since(start));
      start = Clock::now();
      bytes -= json::dump_text(json::Json(r.value())).size();
      tree_ms.add(ms_since(start));
    }
    if (bytes != 0) return 3;
    std::printf(
        "json_answer_1000_rows: %.3f ms median written as text (%s; %.3f ms median as a tree and its dump, ratio "
        "%.2f)\n",
        text_ms.median(), text_ms.spread().c_str(), tree_ms.median(), text_ms.median() / tree_ms.median());
  }

  // What a run costs whatever its rows: run_sql of one row against PQexec of it and against the
  // console's steps for it in libpq alone, and a task that does nothing, from this thread onto the run
  // time and back.
  {
    constexpr const char* kOneRow = "SELECT 1";
    const std::string one_batch = console_batch(kOneRow);
    Samples one, one_libpq, one_protocol, hop;
    for (int i = 0; i < rounds; ++i) {
      auto start = Clock::now();
      if (!reply(run(kOneRow, std::nullopt)).ok) return 3;
      one.add(ms_since(start));
      start = Clock::now();
      PQclear(PQexec(conn, kOneRow));
      one_libpq.add(ms_since(start));
      start = Clock::now();
      if (!describe_in_one_round_trip(conn, kOneRow)) return 4;
      PQclear(PQexec(conn, "SELECT now() = statement_timestamp()"));
      if (!PQsendQuery(conn, one_batch.c_str())) return 4;
      while (PGresult* r = PQgetResult(conn)) PQclear(r);
      one_protocol.add(ms_since(start));
      start = Clock::now();
      run_sync([]() -> Task<int> { co_return 0; }());
      hop.add(ms_since(start));
    }
    std::printf(
        "run_sql_1_row: %.3f ms median (%s; ratio %.2f vs libpq PQexec of it, %.3f ms median); fixed cost of a run "
        "%.3f ms over PQexec (median), against %.3f ms more for 1,000 rows; run time round trip of an empty task: "
        "%.3f ms median\n",
        one.median(), one.spread().c_str(), one.median() / one_libpq.median(), one_libpq.median(),
        one.median() - one_libpq.median(), ours_json.median() - libpq.median(), hop.median());
    std::printf(
        "libpq_console_protocol_1_row: %.3f ms median (%s; the console's steps for one row in libpq alone; run_sql's "
        "own cost over them %.3f ms)\n",
        one_protocol.median(), one_protocol.spread().c_str(), one.median() - one_protocol.median());
  }

  // Hand-overs between threads: the voluntary context switches of the whole process per run (every
  // thread's), against PQexec's, which waits on its socket in this thread.
  {
    const int runs = std::max(1, rounds / 2);
    long before = context_switches();
    for (int i = 0; i < runs; ++i)
      if (!reply(run(kQuery, std::nullopt)).ok) return 3;
    const double per_run = static_cast<double>(context_switches() - before) / runs;
    before = context_switches();
    for (int i = 0; i < runs; ++i) PQclear(PQexec(conn, kQuery));
    const double per_exec = static_cast<double>(context_switches() - before) / runs;
    before = context_switches();
    for (int i = 0; i < runs; ++i)
      if (!reply(run("SELECT 1", std::nullopt)).ok) return 3;
    const double per_one_row = static_cast<double>(context_switches() - before) / runs;
    before = context_switches();
    for (int i = 0; i < runs; ++i)
      if (!reply(run(kQuery, fmt::format("switches-{}", i))).ok) return 3;
    const double per_cancellable = static_cast<double>(context_switches() - before) / runs;
    std::printf(
        "run_sql_voluntary_context_switches: %.1f per run of 1,000 rows, %.1f with an execution id, %.1f per run of "
        "one row "
        "(libpq PQexec of 1,000 rows: %.1f)\n",
        per_run, per_cancellable, per_one_row, per_exec);
  }

  // cancel latency: from cancel_query to the "cancelled" answer of a run_sql of pg_sleep(30)
  const int cancels = 20;
  Samples latencies;
  double worst = 0;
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
    if (r.ok() || r.error().display() != "cancelled") {
      std::printf(
          "cancel_latency: not measured (try %d answered %s, %.1f ms after the cancel began)\n", i,
          r.ok() ? (r.value().results.empty() ? "ok, no results"
                    : r.value().results.back().error
                        ? fmt::format("ok, last result an error: {}", r.value().results.back().error->message).c_str()
                        : "ok")
                 : r.error().display().c_str(),
          latency);
      return 5;
    }
    latencies.add(latency);
    worst = std::max(worst, latency);
  }
  // The same in libpq alone: PQcancel from another thread, until the query's error result is in.
  double libpq_total = 0, libpq_worst = 0;
  for (int i = 0; i < cancels; ++i) {
    if (!PQsendQuery(conn, "SELECT pg_sleep(30)")) return 6;
    Clock::time_point cancel_started;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancel_started = Clock::now();
      PGcancel* c = PQgetCancel(conn);
      char err[256];
      PQcancel(c, err, sizeof err);
      PQfreeCancel(c);
    });
    while (PGresult* r = PQgetResult(conn)) PQclear(r);
    const double latency = ms_since(cancel_started);
    canceller.join();
    libpq_total += latency;
    libpq_worst = std::max(libpq_worst, latency);
  }
  PQfinish(conn);
  std::printf(
      "cancel_latency: %.2f ms median, %.2f ms mean, %.2f ms worst of %d (goal: worst within 100 ms, ratio %.2f; libpq "
      "alone: %.2f ms mean, %.2f ms worst, ratio %.2f vs that)\n",
      latencies.median(), latencies.mean(), worst, cancels, worst / 100, libpq_total / cancels, libpq_worst,
      worst / libpq_worst);
  // Three decimals: a ratio a hair over the goal would otherwise read "missed by 0.00 (ratio 1.30)".
  std::printf("goal run_sql 1,000 rows: %s (ratio %.3f of medians, goal 1.3)\n",
              ratio <= 1.3 ? "met" : fmt::format("missed by {:.3f}", ratio - 1.3).c_str(), ratio);
  std::printf("goal cancel worst case: %s (%.0f ms, goal 100 ms)\n",
              worst <= 100 ? "met" : fmt::format("missed by {:.0f} ms", worst - 100).c_str(), worst);
  return 0;
}
