#pragma once
// The SQL text that recreates a type, a function or a sequence (relations go through the table
// description's DDL).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "pg/connect/pg_client.hpp"

namespace pelmora {

std::string type_definition_sql(std::string_view schema, std::string_view name);
std::string function_definition_sql(std::int64_t oid);
std::string sequence_definition_sql(std::string_view schema, std::string_view name);

// By kind: "type", "function" (needs the oid), "sequence", anything else a relation.
Task<Result<std::string>> object_definition_catalog(PgClient& client, std::string schema, std::string name,
                                                    std::string kind, std::optional<std::int64_t> function_oid);

}  // namespace pelmora
