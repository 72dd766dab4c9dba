#pragma once
// Describing one relation in one round trip, with its row key and DDL text.
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "pg/catalog/table_info.hpp"
#include "pg/connect/pg_client.hpp"

namespace pelmora {

std::string describe_table_sql(std::string_view schema, std::string_view table);

// The columns that identify one row: the first usable primary key, else the first usable unique
// constraint; empty for relations other than tables and partitioned tables.
std::vector<std::string> choose_row_key(const TableInfo& info);

// NotFound "table {}.{}" when no relation of that name exists in the schema.
Task<Result<TableInfo>> describe_table_catalog(PgClient& client, std::string schema, std::string table);

}  // namespace pelmora
