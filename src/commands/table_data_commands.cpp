/*
 * Runs counts, page reads and row edits on one table, each under a CommandScope that names the
 * target, finds the session or client and closes the operation through finish. Counts and page
 * reads go through the database's client and are cancellable under the execution id given to
 * track. A dry-run count connects separately, and edits use a client keyed by their tab. In each
 * command the scope is built first, because the target text needs the schema and table before they
 * are moved away.
 */
#include "commands/table_data_commands.hpp"

#include <fmt/format.h>

#include "commands/command_scope.hpp"
#include "logging/log.hpp"
#include "pg/connect/session.hpp"
#include "pg/edit/dry_run_count.hpp"

namespace pelmora {

namespace {

// The dry run's connection is opened for this count alone and closed when it ends.
Task<Result<std::int64_t>> dry_run_count(CommandScope& scope, CountRowsArgs a) {
  // The scope's own look-up error is returned as it is. connect_session knows nothing of the
  // scope, so its error has to pass through finish.
  auto found = co_await scope.session(a.session_id);
  if (!found.ok()) co_return found.take_error();
  auto client = co_await connect_session(found.value()->config, a.database);
  if (!client.ok()) co_return scope.finish<std::int64_t>(client.take_error());
  // Held in this frame until the count is done, since the query only borrows the client behind it.
  auto own = client.value();
  // Registered before the query is awaited, so the execution id is known while the count runs.
  scope.track(a.execution_id, *own);
  co_return scope.finish(co_await scope.cancellable(
      count_rows_read_only(*own->client, std::move(a.schema), std::move(a.table), std::move(a.where_clause))));
}

}  // namespace

Task<Result<std::int64_t>> count_rows(AppState& state, CountRowsArgs a) {
  // For schema "public" and table "orders" the target reads "public.orders".
  CommandScope scope(state, OpTarget{"count", a.database, fmt::format("{}.{}", a.schema, a.table)});
  // An absent flag means an ordinary count. The scope is lent by reference, which holds because
  // this frame waits for the dry run to end.
  if (a.dry_run.value_or(false)) co_return co_await dry_run_count(scope, std::move(a));
  auto client = co_await scope.database_client(a.session_id, a.database);
  if (!client.ok()) co_return client.take_error();
  auto tab = client.value();
  scope.track(a.execution_id, *tab);
  co_return scope.finish(co_await scope.cancellable(
      count_table_rows(*tab->client, std::move(a.schema), std::move(a.table), std::move(a.where_clause))));
}

Task<Result<BrowsePage>> browse_table(AppState& state, BrowseTableArgs a) {
  CommandScope scope(state, OpTarget{"browse", a.database, fmt::format("{}.{}", a.schema, a.table)});
  auto client = co_await scope.database_client(a.session_id, a.database);
  if (!client.ok()) co_return client.take_error();
  auto tab = client.value();
  scope.track(a.execution_id, *tab);
  co_return scope.finish(co_await scope.cancellable(
      browse_rows(*tab->client, *tab->notice_queue, std::move(a.schema), std::move(a.table), std::move(a.input))));
}

Task<Result<ApplyEditsResult>> apply_edits(AppState& state, ApplyEditsArgs a) {
  CommandScope scope(state, OpTarget{"applyEdits", a.database, fmt::format("{}.{}", a.schema, a.table)});
  auto found = co_await scope.session(a.session_id);
  if (!found.ok()) co_return found.take_error();
  auto session = found.value();
  // Tested before a client is requested, so a refused edit never gets as far as a connection.
  if (session->config->read_only)
    co_return scope.finish<ApplyEditsResult>(AppError::invalid_input(std::string(kReadOnlyMessage)));
  // Tab "7" gets the key "edit:7", which keeps its transaction off the client that counts and page
  // reads use.
  auto client = co_await scope.tab_client(*session, fmt::format("edit:{}", a.tab_id), a.database);
  if (!client.ok()) co_return client.take_error();
  // The edits are passed without a move because their number is read again for the log line below.
  auto result = co_await apply_edits_in_transaction(*client.value()->client, a.schema, a.table, a.edits);
  if (result.ok())
    log::info(log::target::commands, "{} [{}] applied {} changes", scope.target().display(), scope.label(),
              a.edits.size());
  co_return scope.finish(std::move(result));
}

}  // namespace pelmora
