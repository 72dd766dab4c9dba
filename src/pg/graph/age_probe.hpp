#pragma once
// Whether the Apache AGE graph extension is installed in the connected database.
#include "pg/connect/pg_client.hpp"

namespace pelmora {

inline constexpr const char* kAgeProbeSql = "SELECT to_json(EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'age'))";

// True only when the probe answers true; no answer or any failure counts as false.
Task<bool> age_installed(PgClient& client);

}  // namespace pelmora
