/*
 * Reads a server's sessions and locks with SQL that folds all rows into one JSON value. A load
 * function builds the text, query_catalog_json runs it and a reader turns the JSON into rows; the
 * to_json functions write rows out again under the same keys. Each key thus appears as SQL result
 * name, reader field and output key, and the three have to change together. Signals take the same
 * path with a lone boolean.
 */
#include "activity/server_activity.hpp"

#include <fmt/format.h>

#include "pg/catalog/catalog_json.hpp"
#include "pg/catalog/record_fields.hpp"

namespace pelmora {

using json::Json;

namespace {

// Null is treated like any other non-array and goes to invalid_type, so the SQL has to give an
// empty array when nothing blocks.
std::vector<std::int64_t> read_pids(const Json& v) {
  if (!v.is_array()) json::invalid_type(v, "a sequence");
  std::vector<std::int64_t> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(json::read_i64(e));
  return out;
}

std::vector<ActivityRow> read_activity(const Json& v) { return json::read_list(v, &read_activity_row); }
std::vector<LockRow> read_locks(const Json& v) { return json::read_list(v, &read_lock_row); }

template <class T>
Task<Result<std::vector<T>>> load_list(PgClient& client, std::string sql, CatalogReader<std::vector<T>> reader) {
  auto answer = co_await query_catalog_json<std::vector<T>>(client, std::move(sql), reader);
  if (!answer.ok()) co_return answer.take_error();
  // An answer without a value becomes an empty list, so callers see either an error or a list.
  co_return std::move(answer).value().value_or(std::vector<T>{});
}

}  // namespace

void to_json(Json& j, const ActivityRow& v) {
  auto& o = fresh_object(j, 16);
  o.emplace_back("pid", v.pid);
  o.emplace_back("user", or_null(v.user));
  o.emplace_back("database", or_null(v.database));
  o.emplace_back("application", or_null(v.application));
  o.emplace_back("clientAddr", or_null(v.client_addr));
  o.emplace_back("state", or_null(v.state));
  o.emplace_back("waitEventType", or_null(v.wait_event_type));
  o.emplace_back("waitEvent", or_null(v.wait_event));
  o.emplace_back("backendType", or_null(v.backend_type));
  o.emplace_back("xactStart", or_null(v.xact_start));
  o.emplace_back("xactAgeMs", or_null(v.xact_age_ms));
  o.emplace_back("queryStart", or_null(v.query_start));
  o.emplace_back("queryAgeMs", or_null(v.query_age_ms));
  o.emplace_back("blockedBy", Json(v.blocked_by));
  o.emplace_back("query", or_null(v.query));
  o.emplace_back("own", v.own);
}

void to_json(Json& j, const LockRow& v) {
  auto& o = fresh_object(j, 14);
  o.emplace_back("pid", v.pid);
  o.emplace_back("user", or_null(v.user));
  o.emplace_back("database", or_null(v.database));
  o.emplace_back("application", or_null(v.application));
  o.emplace_back("locktype", v.locktype);
  o.emplace_back("mode", v.mode);
  o.emplace_back("granted", v.granted);
  o.emplace_back("relation", or_null(v.relation));
  o.emplace_back("blockedBy", Json(v.blocked_by));
  o.emplace_back("blocking", v.blocking);
  o.emplace_back("state", or_null(v.state));
  o.emplace_back("query", or_null(v.query));
  o.emplace_back("queryAgeMs", or_null(v.query_age_ms));
  o.emplace_back("own", v.own);
}

ActivityRow read_activity_row(const Json& v) {
  // The numbers passed to f are positions in this list: 0 is pid, 13 blockedBy, 15 own. A name
  // inserted in the middle shifts those after it, and two swapped text fields would still compile.
  // The braces fill ActivityRow by member order too.
  RecordFields f(v, "ActivityRow",
                 {"pid", "user", "database", "application", "clientAddr", "state", "waitEventType", "waitEvent",
                  "backendType", "xactStart", "xactAgeMs", "queryStart", "queryAgeMs", "blockedBy", "query", "own"});
  return ActivityRow{f.i64(0),       f.opt_text(1),
                     f.opt_text(2),  f.opt_text(3),
                     f.opt_text(4),  f.opt_text(5),
                     f.opt_text(6),  f.opt_text(7),
                     f.opt_text(8),  f.opt_text(9),
                     f.opt_i64(10),  f.opt_text(11),
                     f.opt_i64(12),  read_pids(f.required(13)),
                     f.opt_text(14), f.flag(15)};
}

LockRow read_lock_row(const Json& v) {
  RecordFields f(v, "LockRow",
                 {"pid", "user", "database", "application", "locktype", "mode", "granted", "relation", "blockedBy",
                  "blocking", "state", "query", "queryAgeMs", "own"});
  return LockRow{f.i64(0),      f.opt_text(1),  f.opt_text(2),
                 f.opt_text(3), f.text(4),      f.text(5),
                 f.flag(6),     f.opt_text(7),  read_pids(f.required(8)),
                 f.flag(9),     f.opt_text(10), f.opt_text(11),
                 f.opt_i64(12), f.flag(13)};
}

std::string server_activity_sql() {
  // json_agg yields null over no rows, hence the '[]'. Camel-case aliases are quoted because the
  // server would otherwise fold them to lower case and the reader would miss them. now() stands
  // still within a transaction, so all ages share one reference point: a start 1.5 s earlier gives
  // 1500.
  return "SELECT coalesce(json_agg(x ORDER BY x.pid), '[]') FROM (\n"
         "  SELECT a.pid::int8 AS pid,\n"
         "    a.usename AS \"user\",\n"
         "    a.datname AS database,\n"
         "    a.application_name AS application,\n"
         "    host(a.client_addr) AS \"clientAddr\",\n"
         "    a.state,\n"
         "    a.wait_event_type AS \"waitEventType\",\n"
         "    a.wait_event AS \"waitEvent\",\n"
         "    a.backend_type AS \"backendType\",\n"
         "    a.xact_start AS \"xactStart\",\n"
         "    (extract(epoch FROM now() - a.xact_start) * 1000)::int8 AS \"xactAgeMs\",\n"
         "    a.query_start AS \"queryStart\",\n"
         "    (extract(epoch FROM now() - a.query_start) * 1000)::int8 AS \"queryAgeMs\",\n"
         "    to_json(pg_blocking_pids(a.pid)) AS \"blockedBy\",\n"
         "    a.query,\n"
         "    a.application_name = current_setting('application_name') AS own\n"
         "  FROM pg_stat_activity a\n"
         "  WHERE a.pid <> pg_backend_pid()\n"
         ") x";
}

// Example without `all`: process 20 waits for process 10, so blockers holds 10. The result has
// 20's waiting lock with blockedBy [10], and every lock of 10 with blocking true; 20's granted
// locks are left out unless someone waits for 20 as well.
std::string server_locks_sql(bool all) {
  // The filter is one of two fixed texts; nothing from outside enters the query.
  const std::string_view filter = all ? "true" : "NOT l.granted OR l.pid IN (SELECT pid FROM blockers)";
  // regclass can name relations of the current database only, so others show as 'oid N'. Granted
  // sorts false first, which keeps waiting locks ahead of the cut at 2000 rows. The left join
  // keeps locks whose process has no activity row; own would be null there, hence its coalesce. A
  // literal brace added to this text must be doubled for fmt.
  return fmt::format(
      "WITH blockers AS (\n"
      "  SELECT DISTINCT unnest(pg_blocking_pids(pid)) AS pid FROM pg_stat_activity\n"
      ")\n"
      "SELECT coalesce(json_agg(x), '[]') FROM (\n"
      "  SELECT l.pid::int8 AS pid,\n"
      "    a.usename AS \"user\",\n"
      "    a.datname AS database,\n"
      "    a.application_name AS application,\n"
      "    l.locktype,\n"
      "    l.mode,\n"
      "    l.granted,\n"
      "    CASE WHEN l.relation IS NULL THEN NULL\n"
      "      WHEN l.database = (SELECT oid FROM pg_database WHERE datname = current_database())\n"
      "        THEN l.relation::regclass::text\n"
      "      ELSE 'oid ' || l.relation END AS relation,\n"
      "    to_json(CASE WHEN l.granted THEN ARRAY[]::int4[] ELSE pg_blocking_pids(l.pid) END) AS \"blockedBy\",\n"
      "    l.pid IN (SELECT pid FROM blockers) AS blocking,\n"
      "    a.state,\n"
      "    left(a.query, 500) AS query,\n"
      "    (extract(epoch FROM now() - a.query_start) * 1000)::int8 AS \"queryAgeMs\",\n"
      "    coalesce(a.application_name = current_setting('application_name'), false) AS own\n"
      "  FROM pg_locks l\n"
      "  LEFT JOIN pg_stat_activity a ON a.pid = l.pid\n"
      "  WHERE l.pid IS NOT NULL AND l.pid <> pg_backend_pid() AND ({})\n"
      "  ORDER BY l.granted, l.pid, l.locktype, l.mode\n"
      "  LIMIT 2000\n"
      ") x",
      filter);
}

std::string signal_backend_sql(std::int32_t pid, bool terminate) {
  // to_json wraps the server's boolean so that the answer can be read as JSON like the lists.
  return fmt::format("SELECT to_json({}({}))", terminate ? "pg_terminate_backend" : "pg_cancel_backend", pid);
}

Task<Result<std::vector<ActivityRow>>> load_server_activity(PgClient& client) {
  return load_list<ActivityRow>(client, server_activity_sql(), &read_activity);
}

Task<Result<std::vector<LockRow>>> load_server_locks(PgClient& client, bool all) {
  return load_list<LockRow>(client, server_locks_sql(all), &read_locks);
}

Task<Result<bool>> send_backend_signal(PgClient& client, std::int32_t pid, bool terminate) {
  auto answer = co_await query_catalog_json<bool>(client, signal_backend_sql(pid, terminate), &catalog_read::read_bool);
  if (!answer.ok()) co_return answer.take_error();
  // True means the signal went out, not that the statement or process has already ended.
  co_return answer.value().value_or(false);
}

}  // namespace pelmora
