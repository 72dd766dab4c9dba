/*
 * Runs the probe query through the catalog JSON helper and folds its optional answer into one
 * bool.
 */
#include "pg/graph/age_probe.hpp"

#include "pg/catalog/catalog_json.hpp"

namespace pelmora {

Task<bool> age_installed(PgClient& client) {
  auto answer = co_await query_catalog_json<bool>(client, kAgeProbeSql, &catalog_read::read_bool);
  co_return answer.ok() && answer.value().value_or(false);
}

}  // namespace pelmora
