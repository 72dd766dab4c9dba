#pragma once
// Column type names as the console shows them: the SQL-standard spelling of the server's name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pg/catalog/result_column.hpp"
#include "pg/connect/pg_client.hpp"

namespace pelmora {

// int4 -> "integer", timestamptz -> "timestamp with time zone", _int4 -> "integer[]", _time -> "time[]";
// any other name unchanged.
std::string sql_type_name(std::string_view server_name);

// The server's name of a built-in type by its fixed OID, for the common types; none for the rest.
std::optional<std::string_view> builtin_type_name(std::uint32_t oid);

// The columns of a described statement (PQnfields, PQfname, PQftype), their type names found in the
// built-in table or, for the others, asked of the server in one query. A type the server does not
// name shows as "unknown".
Task<std::vector<ResultColumn>> described_columns(PgClient& client, const pg_result* description);

}  // namespace pelmora
