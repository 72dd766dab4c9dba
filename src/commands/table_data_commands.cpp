#include "commands/table_data_commands.hpp"

#include <fmt/format.h>

#include "commands/command_scope.hpp"
#include "logging/log.hpp"

namespace pelmora {

Task<Result<std::int64_t>> count_rows(AppState& state, CountRowsArgs a) {
  CommandScope scope(state, OpTarget{"count", a.database, fmt::format("{}.{}", a.schema, a.table)});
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
  if (session->config->read_only)
    co_return scope.finish<ApplyEditsResult>(AppError::invalid_input(std::string(kReadOnlyMessage)));
  auto client = co_await scope.tab_client(*session, fmt::format("edit:{}", a.tab_id), a.database);
  if (!client.ok()) co_return client.take_error();
  auto result = co_await apply_edits_in_transaction(*client.value()->client, a.schema, a.table, a.edits);
  if (result.ok())
    log::info(log::target::commands, "{} [{}] applied {} changes", scope.target().display(), scope.label(),
              a.edits.size());
  co_return scope.finish(std::move(result));
}

}  // namespace pelmora
