#pragma once
// What the server is doing: its processes (pg_stat_activity), its locks (pg_locks) and the signals that
// cancel a process's statement or end the process.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/result.hpp"
#include "json/read.hpp"
#include "pg/connect/pg_client.hpp"

namespace pelmora {

struct ActivityRow {
  std::int64_t pid = 0;
  std::optional<std::string> user;
  std::optional<std::string> database;
  std::optional<std::string> application;
  std::optional<std::string> client_addr;
  std::optional<std::string> state;
  std::optional<std::string> wait_event_type;
  std::optional<std::string> wait_event;
  std::optional<std::string> backend_type;
  std::optional<std::string> xact_start;
  std::optional<std::int64_t> xact_age_ms;
  std::optional<std::string> query_start;
  std::optional<std::int64_t> query_age_ms;
  std::vector<std::int64_t> blocked_by;
  std::optional<std::string> query;
  bool own = false;
};

struct LockRow {
  std::int64_t pid = 0;
  std::optional<std::string> user;
  std::optional<std::string> database;
  std::optional<std::string> application;
  std::string locktype;
  std::string mode;
  bool granted = false;
  std::optional<std::string> relation;
  std::vector<std::int64_t> blocked_by;
  bool blocking = false;
  std::optional<std::string> state;
  std::optional<std::string> query;
  std::optional<std::int64_t> query_age_ms;
  bool own = false;
};

void to_json(json::Json& j, const ActivityRow& v);
void to_json(json::Json& j, const LockRow& v);
ActivityRow read_activity_row(const json::Json& v);
LockRow read_lock_row(const json::Json& v);

std::string server_activity_sql();
// `all`: every lock; otherwise only the locks that wait and those of processes others wait for.
std::string server_locks_sql(bool all);
// SELECT to_json(pg_cancel_backend(pid)) or pg_terminate_backend; only the number enters the text.
std::string signal_backend_sql(std::int32_t pid, bool terminate);

Task<Result<std::vector<ActivityRow>>> load_server_activity(PgClient& client);
Task<Result<std::vector<LockRow>>> load_server_locks(PgClient& client, bool all);
// True when the server reports that it sent the signal; false for false, null or no row.
Task<Result<bool>> send_backend_signal(PgClient& client, std::int32_t pid, bool terminate);

}  // namespace pelmora
