// Splitter throughput on a large generated SQL file, against `wc -l` reading the same file.
// Built by CMake with -DPELMORA_BUILD_BENCH=ON (bench/run does that in build-bench). Run:
//   build-bench/split_bench [size in MB, default 200] [folder for the file, default /tmp]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pg/run/split_statements.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// A script with the usual mix: comments, inserts with quoted text, dollar-quoted function bodies,
// BEGIN ATOMIC bodies, COPY data and backslash lines.
std::string block(std::size_t n) {
  return fmt::format(
      "-- batch {0}\n"
      "INSERT INTO items (id, name, note) VALUES ({0}, 'item {0}', E'it\\'s; fine'), ({0} + 1, 'don''t', NULL);\n"
      "/* refresh; /* nested */ comment */\n"
      "CREATE OR REPLACE FUNCTION f_{0}(a int) RETURNS int LANGUAGE plpgsql AS $fn$\n"
      "BEGIN\n  RETURN a + {0}; -- body\nEND\n$fn$;\n"
      "CREATE FUNCTION g_{0}() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT CASE WHEN true THEN 1 END; END;\n"
      "\\echo batch {0}\n"
      "COPY items (id, name) FROM stdin;\n{0}\tcopied; -- not a comment\n{1}\tsecond\n\\.\n"
      "SELECT \"Name\", count(*) FROM items WHERE id > $1 GROUP BY 1;\n",
      n, n + 1);
}

std::string make_file(const std::string& folder, std::size_t bytes) {
  const auto path = fmt::format("{}/split_bench_{}.sql", folder, ::getpid());
  std::ofstream out(path, std::ios::binary);
  std::string buffer;
  std::size_t written = 0;
  for (std::size_t n = 0; written < bytes; ++n) {
    buffer += block(n);
    if (buffer.size() >= (1u << 20)) {
      out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      written += buffer.size();
      buffer.clear();
    }
  }
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  return path;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Reads the file in chunks of the script runner's read size (128 KiB) and splits it, handing the events
// of each chunk on before the next read, as the runner does.
double split_file(const std::string& path, std::size_t& statements) {
  const auto start = Clock::now();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) std::exit(1);
  pelmora::SqlSplitter splitter({true, true});
  std::vector<pelmora::SplitEvent> events;
  std::vector<char> chunk(131072);
  statements = 0;
  const auto count = [&]() {
    for (const auto& e : events) statements += std::holds_alternative<pelmora::split_event::Statement>(e) ? 1 : 0;
    events.clear();
  };
  while (const auto n = std::fread(chunk.data(), 1, chunk.size(), f)) {
    pelmora::split_sql_feed(splitter, std::string_view(chunk.data(), n), events);
    count();
  }
  pelmora::split_sql_finish(splitter, events);
  count();
  std::fclose(f);
  return seconds_since(start);
}

double wc_file(const std::string& path) {
  const auto start = Clock::now();
  const auto command = fmt::format("wc -l '{}' > /dev/null", path);
  if (std::system(command.c_str()) != 0) std::exit(1);
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const std::string folder = argc > 2 ? argv[2] : "/tmp";
  const auto path = make_file(folder, megabytes << 20);
  std::ifstream probe(path, std::ios::binary | std::ios::ate);
  const auto mb = static_cast<double>(probe.tellg()) / (1 << 20);

  // Warm the page cache, then alternate the two readings and judge each round by its own ratio: the
  // machine's load swings `wc -l` by a quarter from one second to the next, and the two runs of one round
  // see about the same load. The figure is the median of the rounds; the best runs are printed beside it.
  wc_file(path);
  constexpr int rounds = 7;
  std::vector<double> wc_times, split_times, ratios;
  std::size_t statements = 0;
  for (int round = 0; round < rounds; ++round) {
    double wc = 0, split = 0;
    if (round % 2 == 0) {
      wc = wc_file(path);
      split = split_file(path, statements);
    } else {
      split = split_file(path, statements);
      wc = wc_file(path);
    }
    wc_times.push_back(wc);
    split_times.push_back(split);
    ratios.push_back(wc / split);
  }
  std::remove(path.c_str());

  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double ratio = median(ratios);
  const double split_rate = mb / median(split_times), wc_rate = mb / median(wc_times);
  const double best_split = mb / *std::min_element(split_times.begin(), split_times.end());
  const double best_wc = mb / *std::min_element(wc_times.begin(), wc_times.end());
  fmt::print(
      "split_sql_throughput: {:.0f} MB/s (ratio {:.2f} vs wc -l, the median of {} alternating rounds' own ratios "
      "(they ranged {:.2f}-{:.2f}); best runs {:.0f} MB/s against {:.0f} MB/s, ratio {:.2f}; goal >= 0.5)\n",
      split_rate, ratio, rounds, *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()), best_split, best_wc, best_split / best_wc);
  fmt::print("wc_l_throughput: {:.0f} MB/s (median)\n", wc_rate);
  fmt::print("split_sql_statements: {} statements in {:.0f} MB\n", statements, mb);
  fmt::print("goal split_sql throughput: {} (ratio {:.3f} vs wc -l, goal 0.5)\n",
             ratio >= 0.5 ? "met" : fmt::format("missed by {:.3f}", 0.5 - ratio), ratio);
  return 0;
}
