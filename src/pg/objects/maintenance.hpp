#pragma once
// Table maintenance: VACUUM (ANALYZE), ANALYZE, REINDEX and TRUNCATE of one table, each run on a
// connection of its own that is opened for the run and closed after it.
#include <cstdint>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "json/read.hpp"
#include "logging/command_log.hpp"
#include "pg/connect/session.hpp"

namespace pelmora {

enum class MaintenanceAction { VacuumAnalyze, Analyze, Reindex, Truncate };

// "vacuumAnalyze", "analyze", "reindex" or "truncate" (also as the single null member of an object).
MaintenanceAction read_maintenance_action(const json::Json& v);
inline MaintenanceAction read_json(const json::Json& v, Tag<MaintenanceAction>) { return read_maintenance_action(v); }
std::string_view maintenance_action_name(MaintenanceAction action);
// The statement for schema.table, both parts always quoted.
std::string maintenance_statement(MaintenanceAction action, std::string_view schema, std::string_view table);

// Prefix of the tab-client keys of maintenance runs; each run adds a new UUID.
inline constexpr std::string_view kMaintenanceKeyPrefix = "maintenance:";

// The read-only refusal (truncate only), then the run on a new connection under a key of its own, which
// is released whatever the outcome. Answers the run's whole milliseconds: connecting, the statement and
// closing.
Task<Result<std::uint64_t>> run_table_maintenance(Session& session, std::string database, std::string schema,
                                                  std::string table, MaintenanceAction action, const OpTarget& target);

}  // namespace pelmora
