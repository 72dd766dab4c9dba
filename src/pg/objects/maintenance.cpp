/*
 * Turns a maintenance action read from JSON into one statement with a quoted table name, and runs
 * it on a short-lived connection. One table of names serves both reading an action and naming it.
 * The run draws a fresh key, opens a client under it, hands the built statement to the admin
 * runner and releases the key before it looks at the outcome.
 */
#include "pg/objects/maintenance.hpp"

#include <chrono>

#include <fmt/format.h>

#include "json/unit_enum.hpp"
#include "pg/mod/quoting.hpp"
#include "pg/objects/admin_statement.hpp"
#include "util/uuid.hpp"

namespace pelmora {

namespace {

constexpr std::pair<std::string_view, MaintenanceAction> kActions[] = {
    {"vacuumAnalyze", MaintenanceAction::VacuumAnalyze},
    {"analyze", MaintenanceAction::Analyze},
    {"reindex", MaintenanceAction::Reindex},
    {"truncate", MaintenanceAction::Truncate},
};

}  // namespace

MaintenanceAction read_maintenance_action(const json::Json& v) {
  return json::read_unit_enum(v, "MaintenanceAction", kActions);
}

std::string_view maintenance_action_name(MaintenanceAction action) {
  for (const auto& [name, value] : kActions)
    if (value == action) return name;
  return {};
}

std::string maintenance_statement(MaintenanceAction action, std::string_view schema, std::string_view table) {
  const auto name = qualified_name(schema, table);
  switch (action) {
    case MaintenanceAction::VacuumAnalyze: return fmt::format("VACUUM (ANALYZE) {}", name);
    case MaintenanceAction::Analyze: return fmt::format("ANALYZE {}", name);
    case MaintenanceAction::Reindex: return fmt::format("REINDEX TABLE {}", name);
    case MaintenanceAction::Truncate: return fmt::format("TRUNCATE TABLE {}", name);
  }
  // Reached only for a value outside the enumerators, since each of the four cases returns.
  return {};
}

Task<Result<std::uint64_t>> run_table_maintenance(Session& session, std::string database, std::string schema,
                                                  std::string table, MaintenanceAction action, const OpTarget& target) {
  // Checked before a connection is opened; the other three actions go ahead on a read-only
  // session.
  if (action == MaintenanceAction::Truncate) {
    if (auto refused = refuse_when_read_only(session); !refused.ok()) co_return refused.take_error();
  }
  const auto started = std::chrono::steady_clock::now();
  auto key = fmt::format("{}{}", kMaintenanceKeyPrefix, new_uuid_v4());
  auto client = co_await client_for_tab(session, key, std::move(database));
  if (!client.ok()) co_return client.take_error();
  auto done = co_await run_admin_statement(*client.value()->client, maintenance_statement(action, schema, table),
                                           target, session.label);
  // The run's own hold on the client is dropped before its key is released. A failed statement
  // stays in `done` until then, because returning earlier would skip the release.
  client.value().reset();
  co_await release_tab_client(session, std::move(key));
  if (!done.ok()) co_return done.take_error();
  co_return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace pelmora
