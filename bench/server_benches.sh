#!/usr/bin/env bash
# The benchmarks that need the server; bench/run runs this inside scripts/services.sh, which exports the
# PELMORA_TEST_PG_* variables. Argument: the folder holding the bench programs.
set -uo pipefail
BUILD=$1
bench() { local name=$1; shift; "$@" || echo "$name: failed (exit $?)"; }
# PELMORA_BENCH_ONLY (see bench/run) picks parts by name
wanted() { [ -z "${PELMORA_BENCH_ONLY:-}" ] || [[ " $PELMORA_BENCH_ONLY " == *" $1 "* ]]; }
as_superuser() {
  psql -X -q -h "$PELMORA_TEST_PG_SOCKET_DIR" -p "$PELMORA_TEST_PG_PORT" -U postgres -d postgres -v ON_ERROR_STOP=1 "$@"
}

if wanted connect; then
  echo "== connect latency"
  bench connect_bench "$BUILD/connect_bench"
fi

if wanted run_sql; then
  echo "== run_sql and cancel latency"
  bench run_sql_bench "$BUILD/run_sql_bench"
fi

if wanted assistant; then
  echo "== Assistant tool server"
  bench assistant_bench "$BUILD/assistant_bench"
fi

if wanted catalog; then
  echo "== catalog (2,000 tables)"
  bench catalog_bench "$BUILD/catalog_bench" 2000
fi

if wanted activity; then
  echo "== server activity and locks (200 idle connections)"
  bench activity_bench "$BUILD/activity_bench" 200
fi

if wanted script_file || wanted dump; then
  echo "== run_sql_file (pgbench scale-20 plain dump)"
  dump=$(mktemp --suffix=.sql "${TMPDIR:-/tmp}/pelmora-bench-dump.XXXXXX")
  trap 'rm -f "$dump"' EXIT
  setup_start=$SECONDS
  # the dump is made by the test role, so that its ownership statements hold when the same role restores it
  if as_superuser -c "CREATE DATABASE bench_pgbench OWNER $PELMORA_TEST_PG_USER" &&
     (export PGHOST=$PELMORA_TEST_PG_HOST PGPORT=$PELMORA_TEST_PG_PORT PGUSER=$PELMORA_TEST_PG_USER \
        PGPASSWORD=$PELMORA_TEST_PG_PASSWORD PGSSLMODE=disable
      pgbench -i -s 20 -q bench_pgbench 2>/dev/null && pg_dump -f "$dump" bench_pgbench); then
    echo "pgbench_dump_setup: $((SECONDS - setup_start)) s"
    wanted script_file && bench script_file_bench "$BUILD/script_file_bench" "$dump" 3
    if wanted dump; then
      echo "== dump and restore (pgbench scale-20, custom format)"
      bench dump_bench "$BUILD/dump_bench" bench_pgbench 3
    fi
  else
    echo "script_file_bench: skipped (the pgbench database or its dump could not be made)"
  fi
fi

if wanted csv; then
  echo "== CSV import and result export (1,000,000 rows)"
  bench csv_bench "$BUILD/csv_bench" 1000000 3
fi
