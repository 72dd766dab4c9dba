// The catalog commands on a schema of 2,000 tables: `describe_table` of one table against
// `psql -c '\d+ schema.table'`, and `list_schema_objects` of the schema against `psql -c '\dt+ schema.*'`,
// each psql run as a new process with a new connection, as a user would type it. The same psql
// commands repeated inside one psql session are also reported (their time without start-up and
// connection), for reading the first ratio. Reads the PELMORA_TEST_PG_* variables of
// scripts/services.sh; prints one line per measure.
//
// Built by CMake with -DPELMORA_BUILD_BENCH=ON (bench/run does that in build-bench). Run:
//   bash scripts/services.sh run -- build-bench/catalog_bench [tables, default 2000]
// It may run again on the same server: the schema of an earlier run is dropped first.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "commands/catalog_commands.hpp"

namespace {

using namespace pelmora;
using namespace pelmora::bench;

constexpr const char* kSchema = "bench_catalog";

// Tables chained by foreign keys, each with an identity key, a unique constraint, a default, a check,
// a secondary index and a comment: what a described table usually carries.
bool create_schema(const std::string& conninfo, int tables) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  bool ok = PQstatus(conn) == CONNECTION_OK;
  auto exec = [&](const std::string& sql) {
    if (!ok) return;
    PGresult* r = PQexec(conn, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
      std::fprintf(stderr, "catalog_bench: %s", PQresultErrorMessage(r));
      ok = false;
    }
    PQclear(r);
  };
  // The tables of an earlier run on the same server go first, a hundred per transaction: one DROP SCHEMA
  // ... CASCADE would lock them all at once, more than the server's lock table holds.
  exec("SET client_min_messages = warning");
  while (ok) {
    const auto next = fmt::format(
        "SELECT string_agg(format('DROP TABLE IF EXISTS %I.%I CASCADE;', t.nspname, t.relname), ' ') "
        "FROM (SELECT n.nspname, c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = '{}' AND c.relkind = 'r' LIMIT 100) t",
        kSchema);
    PGresult* r = PQexec(conn, next.c_str());
    const bool more = PQresultStatus(r) == PGRES_TUPLES_OK && PQgetisnull(r, 0, 0) == 0;
    const std::string drops = more ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    if (!more) break;
    exec(drops);
  }
  exec(fmt::format("DROP SCHEMA IF EXISTS {0} CASCADE; CREATE SCHEMA {0}", kSchema));
  // batches keep each transaction's lock count well under the server's lock table
  std::string batch;
  for (int i = 1; i <= tables; ++i) {
    batch += fmt::format(
        "CREATE TABLE {0}.t_{1} (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, name text NOT NULL, "
        "parent_id bigint{2}, amount numeric(12,2) NOT NULL DEFAULT 0 CHECK (amount >= 0), "
        "created_at timestamptz NOT NULL DEFAULT now(), note varchar(40), CONSTRAINT t_{1}_name_key UNIQUE (name));\n"
        "CREATE INDEX t_{1}_created_idx ON {0}.t_{1} (created_at DESC);\n"
        "COMMENT ON TABLE {0}.t_{1} IS 'table number {1}';\n",
        kSchema, i, i > 1 ? fmt::format(" REFERENCES {}.t_{} (id)", kSchema, i - 1) : "");
    if (i % 100 == 0 || i == tables) {
      exec(batch);
      batch.clear();
    }
  }
  exec(fmt::format("ANALYZE {0}.t_1", kSchema));
  // Thousands of new catalog rows start the server's autovacuum on the catalogs; settle them now, so
  // that neither side is measured while it runs.
  exec(
      "VACUUM (ANALYZE) pg_catalog.pg_class, pg_catalog.pg_attribute, pg_catalog.pg_attrdef, pg_catalog.pg_type, "
      "pg_catalog.pg_constraint, pg_catalog.pg_depend, pg_catalog.pg_index, pg_catalog.pg_description, "
      "pg_catalog.pg_sequence");
  PQfinish(conn);
  return ok;
}

// Mean wall time of a shell command run `rounds` times.
double shell_ms(const std::string& command, int rounds) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i)
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "catalog_bench: failed: %s\n", command.c_str());
      std::exit(4);
    }
  return ms_since(start) / rounds;
}

// The time of one meta-command inside a running psql: a session of `n` of them minus a session of one.
double psql_in_session_ms(const std::string& meta, const std::string& database, int n) {
  const auto script = [&](int count) {
    const auto path = fmt::format("/tmp/catalog_bench_{}_{}.psql", ::getpid(), count);
    std::ofstream out(path);
    for (int i = 0; i < count; ++i) out << meta << "\n";
    return path;
  };
  const auto one = script(1), many = script(n);
  const auto run = [&](const std::string& path) {
    return fmt::format("{} psql -X -q -d {} -f {} >/dev/null", psql_env(), database, path);
  };
  shell_ms(run(one), 1);  // warm-up
  double single = 1e9, repeated = 1e9;
  for (int i = 0; i < 3; ++i) {
    single = std::min(single, shell_ms(run(one), 1));
    repeated = std::min(repeated, shell_ms(run(many), 1));
  }
  std::remove(one.c_str());
  std::remove(many.c_str());
  return std::max(0.0, repeated - single) / (n - 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (!under_services()) return 1;
  const int tables = argc > 1 ? std::atoi(argv[1]) : 2000;
  const auto database = env("PELMORA_TEST_PG_DB");
  const auto setup_start = Clock::now();
  if (!create_schema(test_server_conninfo(database), tables)) return 2;
  const double setup_s = ms_since(setup_start) / 1000;

  auto app = make_bench_app("bench", database);
  if (!app) return 2;
  auto& state = *app->state;
  const std::string table = fmt::format("t_{}", tables / 2);

  // The command as the page gets it: the record, then its JSON text.
  const auto describe_once = [&]() {
    auto r = run_sync(describe_table(state, {"bench", database, kSchema, table}));
    if (!r.ok() || r.value().columns.size() != 6) {
      std::fprintf(stderr, "catalog_bench: describe_table failed: %s\n",
                   r.ok() ? "wrong columns" : r.error().display().c_str());
      std::exit(3);
    }
    return json::Json(r.value()).dump().size();
  };
  const auto list_once = [&]() {
    auto r = run_sync(list_schema_objects(state, {"bench", database, kSchema}));
    if (!r.ok() || r.value().tables.size() != static_cast<std::size_t>(tables)) {
      std::fprintf(stderr, "catalog_bench: list_schema_objects failed: %s\n",
                   r.ok() ? "wrong table count" : r.error().display().c_str());
      std::exit(3);
    }
    return json::Json(r.value()).dump().size();
  };

  // The best mean of several batches, as the psql session figures below are the best of several
  // sessions: a batch that a busy machine slowed down does not count.
  const int batches = 5, batch_rounds = 6, psql_rounds = 15;
  const auto best_batch_ms = [&](auto&& once) {
    once();  // warm-up (the first one opens the session's connection)
    double best = 1e9;
    for (int b = 0; b < batches; ++b) {
      const auto start = Clock::now();
      for (int i = 0; i < batch_rounds; ++i) once();
      best = std::min(best, ms_since(start) / batch_rounds);
    }
    return best;
  };
  const double describe_ms = best_batch_ms(describe_once);
  const double list_ms = best_batch_ms(list_once);

  const auto describe_meta = fmt::format("\\d+ {}.{}", kSchema, table);
  const auto list_meta = fmt::format("\\dt+ {}.*", kSchema);
  const auto psql_c = [&](const std::string& meta) {
    return fmt::format("{} psql -X -q -d {} -c '{}' >/dev/null", psql_env(), database, meta);
  };
  shell_ms(psql_c(describe_meta), 1);
  const double psql_describe = shell_ms(psql_c(describe_meta), psql_rounds);
  const double psql_list = shell_ms(psql_c(list_meta), psql_rounds);
  const double session_describe = psql_in_session_ms(describe_meta, database, 40);
  const double session_list = psql_in_session_ms(list_meta, database, 20);

  std::printf("catalog_setup_%d_tables: %.1f s\n", tables, setup_s);
  std::printf("describe_table_%d_tables: %.2f ms (ratio %.2f vs psql -c '\\d+ %s.%s'; goal <= 1)\n", tables,
              describe_ms, describe_ms / psql_describe, kSchema, table.c_str());
  std::printf("list_schema_objects_%d_tables: %.2f ms (ratio %.2f vs psql -c '\\dt+ %s.*'; goal <= 1)\n", tables,
              list_ms, list_ms / psql_list, kSchema);
  std::printf("psql_c_describe: %.2f ms (a new process and connection each time)\n", psql_describe);
  std::printf("psql_c_list: %.2f ms (a new process and connection each time)\n", psql_list);
  std::printf("describe_table_vs_psql_in_session: %.2f ms (ratio %.2f vs \\d+ inside a running psql, %.2f ms)\n",
              describe_ms, describe_ms / session_describe, session_describe);
  std::printf("list_schema_objects_vs_psql_in_session: %.2f ms (ratio %.2f vs \\dt+ inside a running psql, %.2f ms)\n",
              list_ms, list_ms / session_list, session_list);
  return 0;
}
