#include "commands/table_data_commands.hpp"

#include <fmt/format.h>

#include "commands/timed_op.hpp"
#include "logging/log.hpp"
#include "state/run_cancellable.hpp"

namespace pelmora {

namespace {

// Runs the work, raced against its registry entry when the page gave an execution id.
template <class T>
Task<Result<T>> maybe_cancellable(AppState& state, const std::optional<std::string>& execution_id,
                                  const TabClient& client, Task<Result<T>> work) {
  if (!execution_id) co_return co_await std::move(work);
  auto handles = register_running(state, *execution_id, client.client->cancel_token());
  RunningGuard guard(state.running_operations, *execution_id);
  co_return co_await run_cancellable<T>(std::move(handles), std::move(work));
}

}  // namespace

Task<Result<std::int64_t>> count_rows(AppState& state, std::string session_id, std::string database,
                                      std::string schema, std::string table, std::optional<std::string> where_clause,
                                      std::optional<std::string> execution_id) {
  TimedOp op(OpTarget{"count", database, fmt::format("{}.{}", schema, table)});
  auto session = co_await op.begin(state, std::move(session_id));
  if (!session.ok()) co_return session.take_error();
  auto client = co_await client_for_database(*session.value(), database);
  if (!client.ok()) co_return op.finish<std::int64_t>(client.take_error());
  auto tab = client.value();
  co_return op.finish(co_await maybe_cancellable<std::int64_t>(
      state, execution_id, *tab,
      count_table_rows(*tab->client, std::move(schema), std::move(table), std::move(where_clause))));
}

Task<Result<BrowsePage>> browse_table(AppState& state, std::string session_id, std::string database,
                                      std::string schema, std::string table, BrowseInput input,
                                      std::optional<std::string> execution_id) {
  TimedOp op(OpTarget{"browse", database, fmt::format("{}.{}", schema, table)});
  auto session = co_await op.begin(state, std::move(session_id));
  if (!session.ok()) co_return session.take_error();
  auto client = co_await client_for_database(*session.value(), database);
  if (!client.ok()) co_return op.finish<BrowsePage>(client.take_error());
  auto tab = client.value();
  co_return op.finish(co_await maybe_cancellable<BrowsePage>(
      state, execution_id, *tab,
      browse_rows(*tab->client, *tab->notice_queue, std::move(schema), std::move(table), std::move(input))));
}

namespace {

Task<Result<ApplyEditsResult>> apply_in_transaction(PgClient& client, const EditTarget& target,
                                                    const std::vector<RowEdit>& edits) {
  if (auto begun = co_await client.execute("BEGIN"); !begun.ok()) co_return begun.take_error();
  ApplyEditsResult out;
  const auto n = edits.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto row = co_await apply_row_edit(client, target, edits[i]);
    if (!row.ok()) {
      (void)co_await client.execute("ROLLBACK");
      AppError error = row.take_error();
      if (error.kind() == AppErrorKind::Database) {
        DbErrorDetails details = *error.db();
        details.message = fmt::format("Change {} of {}: {}", i + 1, n, details.message);
        co_return AppError::database(std::move(details));
      }
      co_return error;
    }
    out.rows.push_back(std::move(row).value());
  }
  if (auto committed = co_await client.execute("COMMIT"); !committed.ok()) {
    (void)co_await client.execute("ROLLBACK");
    co_return committed.take_error();
  }
  co_return out;
}

}  // namespace

Task<Result<ApplyEditsResult>> apply_edits(AppState& state, std::string session_id, std::string database,
                                           std::string schema, std::string table, std::string tab_id,
                                           std::vector<RowEdit> edits) {
  TimedOp op(OpTarget{"applyEdits", database, fmt::format("{}.{}", schema, table)});
  auto found = co_await op.begin(state, std::move(session_id));
  if (!found.ok()) co_return found.take_error();
  auto session = found.value();
  if (session->config->read_only)
    co_return op.finish<ApplyEditsResult>(AppError::invalid_input(std::string(kReadOnlyMessage)));
  auto client = co_await client_for_tab(*session, fmt::format("edit:{}", tab_id), database);
  if (!client.ok()) co_return op.finish<ApplyEditsResult>(client.take_error());
  auto& pg = *client.value()->client;

  Result<ApplyEditsResult> result = ApplyEditsResult{};
  if (!edits.empty()) {
    auto columns = co_await query_edit_columns(pg, schema, table);
    if (!columns.ok()) co_return op.finish<ApplyEditsResult>(columns.take_error());
    if (columns.value().empty())
      co_return op.finish<ApplyEditsResult>(AppError::not_found(fmt::format("table {}.{}", schema, table)));
    const auto target = edit_target(schema, table, columns.value());
    result = co_await apply_in_transaction(pg, target, edits);
  }
  if (result.ok())
    log::info(log::target::commands, "{} [{}] applied {} changes", op.target().display(), op.label(), edits.size());
  co_return op.finish(std::move(result));
}

}  // namespace pelmora
