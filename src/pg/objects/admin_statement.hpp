#pragma once
// Running one administration statement (an extension change, a maintenance run): sent as one batch
// over the simple query protocol outside any explicit transaction, and logged once it succeeded.
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "logging/command_log.hpp"
#include "pg/connect/pg_client.hpp"
#include "pg/connect/session.hpp"

namespace pelmora {

inline constexpr std::string_view kReadOnlyConnectionMessage =
    "This connection is read-only. Edit the connection to allow changes.";

// The InvalidInput refusal when the session was opened read-only.
Status refuse_when_read_only(const Session& session);

// Runs the statement; on success logs "{target} [{label}] {statement}" at info.
Task<Status> run_admin_statement(PgClient& client, std::string statement, const OpTarget& target,
                                 std::string_view label);

}  // namespace pelmora
