/*
 * Runs a statement and hands its status back unchanged; the read-only check is separate, so
 * callers make it first.
 */
#include "pg/objects/admin_statement.hpp"

#include "logging/log.hpp"

namespace pelmora {

Status refuse_when_read_only(const Session& session) {
  if (session.config->read_only) return AppError::invalid_input(std::string(kReadOnlyConnectionMessage));
  return ok_status();
}

Task<Status> run_admin_statement(PgClient& client, std::string statement, const OpTarget& target,
                                 std::string_view label) {
  auto done = co_await client.execute(statement);
  // The log line still needs the statement, so it must not be moved into execute.
  if (done.ok()) log::info(log::target::object_commands, "{} [{}] {}", target.display(), label, statement);
  co_return done;
}

}  // namespace pelmora
