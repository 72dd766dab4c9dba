// CSV import and result export on the same 1,000,000-row table and file, against psql's \copy in the
// same run: import_csv (pass-through and re-encoding) against "\copy ... from", export_query CSV and
// JSON against "\copy (query) to". Each measure is the best of `rounds`; the app's added peak memory
// is the highest growth of this process's peak resident size over any of its runs.
// Built with -DPELMORA_BUILD_BENCH=ON; run under scripts/services.sh:
//   build-bench/csv_bench [rows, default 1000000] [rounds, default 3]
#include <cstdio>
#include <fstream>

#include "bench_support.hpp"
#include "commands/transfer_commands.hpp"
#include "state/session_lookup.hpp"

namespace {

using namespace pelmora;
using namespace pelmora::bench;

// The columns stand in the order in which write_file writes its fields, since a COPY without a
// column list fills the table by position.
constexpr const char* kColumns = "id int, name text, amount numeric, note text";

// The note field holds a comma and doubled quotes, so a reader has to follow CSV quoting and can't
// just split at commas. Row 1234 becomes 1234,"name 1234",234.34,"a note, with ""quotes""". The
// stream closes on return, so the file is complete when its size is read.
void write_file(const std::string& path, long rows) {
  std::ofstream out(path, std::ios::binary);
  out << "id,name,amount,note\n";
  for (long i = 1; i <= rows; ++i)
    out << i << ",\"name " << i << "\"," << (i % 1000) << '.' << (i % 100) << ",\"a note, with \"\"quotes\"\"\"\n";
}

// The time starts far above a real run, so the first good run replaces it. The memory starts at
// zero, so a run that adds none leaves it there.
struct Measure {
  double best_ms = 1e18;
  long added_kb = 0;
};

// Runs the callable once and folds its time and memory into m. A run that returns false leaves m
// as it was, so a quick failure can't become the best time.
template <class F>
void measure_app(Measure& m, F run) {
  // Memory already resident before the run, from start-up or earlier rounds, is subtracted from
  // the peak below.
  const long before = status_kb("VmRSS");
  reset_peak();
  const auto start = Clock::now();
  const bool ok = run();
  const double ms = ms_since(start);
  if (!ok) return;
  m.best_ms = std::min(m.best_ms, ms);
  m.added_kb = std::max(m.added_kb, status_kb("VmHWM") - before);
}

// The ratio is app time over psql time, so below 1 the app is faster. The goal is printed beside
// it and not enforced.
void report(const char* name, const Measure& app, double psql_ms, double goal_ratio) {
  std::printf("%s: %.0f ms (ratio %.2f vs psql \\copy %.0f ms; goal %.2f)\n", name, app.best_ms, app.best_ms / psql_ms,
              psql_ms, goal_ratio);
  std::printf("%s_added_peak: %.1f MB\n", name, static_cast<double>(app.added_kb) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  if (!under_services()) return 1;
  const long rows = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string role = env("PELMORA_TEST_PG_USER");
  const std::string db = "bench_csv";
  // A database left by an interrupted run would make the CREATE below fail.
  superuser_exec("DROP DATABASE IF EXISTS bench_csv WITH (FORCE)");
  if (!superuser_exec(fmt::format("CREATE DATABASE {} OWNER {}", db, role))) return 1;
  const std::string dir = std::filesystem::temp_directory_path() / fmt::format("pelmora-csv-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const std::string csv = dir + "/rows.csv";
  const std::string errors = dir + "/psql.err";
  write_file(csv, rows);
  std::printf("csv_bench_file: %.1f MB, %ld rows\n", static_cast<double>(std::filesystem::file_size(csv)) / 1048576,
              rows);
  run_psql_args({"-c", fmt::format("CREATE TABLE t ({0}); CREATE TABLE s ({0})", kColumns)}, db, errors);

  auto app = make_bench_app("bench", db);
  if (!app) return 1;
  const auto truncate = [&] { run_psql_args({"-c", "TRUNCATE t"}, db, errors); };
  double psql_in = 1e18, psql_out = 1e18;
  Measure pass, reencode, out_csv, out_json;
  // Shared by imports and exports, so that each run gets an id of its own: the first round uses
  // imp-0, imp-1, exp-2 and exp-3.
  int n = 0;
  for (int round = 0; round < rounds; ++round) {
    truncate();
    const auto p =
        run_psql_args({"-c", fmt::format("\\copy t FROM '{}' WITH (FORMAT csv, HEADER true)", csv)}, db, errors);
    if (p.status == 0) psql_in = std::min(psql_in, p.ms);
    // Mapping all four fields in file order times the pass-through import; clearing the fourth
    // entry times re-encoding. The exports below then read the rows left by the second import.
    for (const bool all : {true, false}) {
      truncate();
      std::vector<std::optional<std::string>> mapping = {"id", "name", "amount", "note"};
      if (!all) mapping[3] = std::nullopt;
      measure_app(all ? pass : reencode, [&] {
        auto r = run_sync(run_csv_import(
            *app->state,
            ImportCsvArgs{"bench", db, "public", "t", csv, mapping, CsvOptions{}, fmt::format("imp-{}", n++)},
            nullptr));
        if (!r.ok()) std::fprintf(stderr, "csv_bench: %s\n", r.error().display().c_str());
        // An import that reports another row count than the file holds is not timed.
        return r.ok() && r->rows == static_cast<std::uint64_t>(rows);
      });
    }
    const auto o = run_psql_args(
        {"-c",
         fmt::format("\\copy (SELECT * FROM t ORDER BY id) TO '{}/psql.csv' WITH (FORMAT csv, HEADER true)", dir)},
        db, errors);
    if (o.status == 0) psql_out = std::min(psql_out, o.ms);
    for (const auto format : {ExportFormat::Csv, ExportFormat::Json}) {
      measure_app(format == ExportFormat::Csv ? out_csv : out_json, [&] {
        auto r = run_sync(export_query(*app->state,
                                       ExportQueryArgs{"bench", db, "SELECT * FROM t ORDER BY id", format,
                                                       dir + "/app.out", fmt::format("exp-{}", n++)},
                                       nullptr));
        if (!r.ok()) std::fprintf(stderr, "csv_bench: %s\n", r.error().display().c_str());
        return r.ok();
      });
    }
  }
  // A goal of 1 / 0.9, about 1.11, lets an import take 11% longer than psql, which is 90% of its
  // speed.
  report("import_csv_pass_through", pass, psql_in, 1 / 0.9);
  report("import_csv_re_encoding", reencode, psql_in, 1 / 0.9);
  report("export_query_csv", out_csv, psql_out, 1.2);
  report("export_query_json", out_json, psql_out, 1.5);
  // The app is destroyed before the directory and database it worked on are removed.
  app.reset();
  std::filesystem::remove_all(dir);
  superuser_exec("DROP DATABASE IF EXISTS bench_csv WITH (FORCE)");
  return 0;
}
