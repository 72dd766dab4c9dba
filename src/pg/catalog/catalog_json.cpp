/*
 * Runs a SQL text and picks one cell out of its results, which the templates in the header then
 * decode as JSON. Errors are ruled out before any cell is read.
 */
#include "pg/catalog/catalog_json.hpp"

#include <libpq-fe.h>

#include "pg/mod/errors.hpp"

namespace pelmora {

Task<Result<std::optional<std::string>>> query_catalog_text(PgClient& client, std::string sql) {
  auto results = co_await client.simple_query(std::move(sql));
  if (!results.ok()) co_return results.take_error();
  if (auto failed = first_error(results.value()); !failed.ok()) co_return failed.take_error();
  for (const auto& r : results.value()) {
    // One text may yield several results, so those without rows or columns are passed over. The
    // first one with a cell decides, even when that cell is NULL.
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) == 0 || PQnfields(r.get()) == 0) continue;
    if (PQgetisnull(r.get(), 0, 0) != 0) co_return std::optional<std::string>{};
    co_return std::optional<std::string>(std::string(PQgetvalue(r.get(), 0, 0), PQgetlength(r.get(), 0, 0)));
  }
  co_return std::optional<std::string>{};
}

namespace catalog_read {
bool read_bool(const json::Json& v) { return json::read_bool(v); }
std::string read_text(const json::Json& v) { return json::read_string(v); }
std::vector<std::string> read_texts(const json::Json& v) { return json::read_string_list(v); }
}  // namespace catalog_read

}  // namespace pelmora
