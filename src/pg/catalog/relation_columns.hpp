#pragma once
// The columns of one relation, in attribute order, as the table view and the row editor need them.
#include <string>
#include <vector>

#include "error/result.hpp"
#include "pg/catalog/result_column.hpp"
#include "pg/connect/pg_client.hpp"

namespace pelmora {

std::string table_columns_sql(std::string_view schema, std::string_view table);
// Empty when the schema or the relation does not exist (names compared exactly) or it has no columns.
Task<Result<std::vector<ResultColumn>>> query_table_columns(PgClient& client, std::string schema, std::string table);

}  // namespace pelmora
