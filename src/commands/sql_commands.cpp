#include "commands/sql_commands.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "commands/command_scope.hpp"
#include "logging/command_log.hpp"
#include "logging/log.hpp"
#include "pg/connect/session.hpp"
#include "pg/run/finish_in_background.hpp"
#include "pg/run/runner.hpp"
#include "state/app_state.hpp"
#include "state/session_lookup.hpp"

namespace pelmora {

namespace {

Task<Result<RunSqlResult>> locked_run(std::shared_ptr<TabClient> tab, std::string sql,
                                      std::optional<std::uint64_t> caret, RunOptions options) {
  auto held = co_await tab->run_lock.lock();
  co_return co_await run_statements(tab, std::move(sql), caret, std::move(options));
}

Task<Result<ExplainResult>> locked_explain(std::shared_ptr<TabClient> tab, std::string sql, bool analyze) {
  auto held = co_await tab->run_lock.lock();
  co_return co_await run_explain(*tab->client, std::move(sql), analyze);
}

bool ended_by_cancel(const RunSqlResult& run) {
  return !run.results.empty() && run.results.back().error && run.results.back().error->code == "57014";
}

constexpr auto kCancelGrace = std::chrono::seconds(1);

// Rows up to this size have their answer written where the run ended, on the connection's loop (about
// a third of a millisecond of writing); larger ones on the run time, so that the loop's other connections
// are not held up.
constexpr std::size_t kAnswerBytesOnLoop = std::size_t{512} * 1024;

Task<bool> flag_raised_soon(CancelHandles handles) {
  if (handles.cancelled->load()) co_return true;
  asio::steady_timer timer(co_await asio::this_coro::executor, kCancelGrace);
  auto which = co_await first_of(wait_cancelled(handles), timer.async_wait(asio::use_awaitable));
  co_return which.index() == 0;
}

}  // namespace

std::uint64_t clamp_row_limit(std::optional<std::uint64_t> row_limit) {
  if (!row_limit) return 1000;
  return std::clamp<std::uint64_t>(*row_limit, 1, 100000);
}

Task<Result<RunSqlResult>> run_sql(AppState& state, RunSqlArgs args) {
  CommandScope scope(state, OpTarget{"sql", args.database, std::nullopt});
  auto session = co_await scope.session(args.session_id);
  if (!session.ok()) co_return session.take_error();
  auto tab = co_await scope.tab_client(*session.value(), args.tab_id, args.database);
  if (!tab.ok()) co_return tab.take_error();

  const auto& config = *session.value()->config;
  RunOptions options;
  options.row_limit = clamp_row_limit(args.row_limit);
  options.pooler_mode = config.pooler_mode;
  options.read_only_pooler = config.pooler_mode && config.read_only;

  auto handles = scope.track(args.execution_id, *tab.value());
  if (handles) options.stop = handles->cancelled;
  // The run goes on the connection's strand: its requests and their answers then stay on one thread.
  auto run = co_await finish_in_background<RunSqlResult>(
      handles, locked_run(tab.value(), std::move(args.sql), args.caret, std::move(options)),
      tab.value()->client->executor());
  // A server cancel lands before cancel_query raises the flag, so a run can end on the cancel's own
  // SQLSTATE just ahead of it: such a run waits briefly for the flag and then answers as cancelled. A
  // 57014 with no flag to follow (a statement time-out) keeps its result.
  if (handles && run.ok() && ended_by_cancel(run.value()) && co_await flag_raised_soon(*handles)) {
    run = AppError::cancelled();
  }
  scope.untrack();
  // The run's end resumed this task on the thread that saw it, which writes the answer's text next.
  if (run.ok() && held_row_bytes(run.value()) > kAnswerBytesOnLoop) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }

  if (run.ok()) {
    for (const auto& r : run.value().results) {
      if (!r.error) continue;
      log::warn(log::target::commands, "{} [{}] statement failed: {}", scope.target().display(), scope.label(),
                r.error->code ? fmt::format("SQLSTATE {}", *r.error->code) : std::string("client error"));
      break;
    }
  }
  co_return scope.finish(std::move(run));
}

Task<Result<ExplainResult>> explain_sql(AppState& state, ExplainSqlArgs a) {
  CommandScope scope(state, OpTarget{"explain", a.database, std::nullopt});
  auto tab = co_await scope.tab_client(a.session_id, fmt::format("explain:{}", a.tab_id), a.database);
  if (!tab.ok()) co_return tab.take_error();
  auto handles = scope.track(a.execution_id, *tab.value());
  auto explained =
      co_await finish_in_background<ExplainResult>(handles, locked_explain(tab.value(), std::move(a.sql), a.analyze));
  scope.untrack();
  co_return scope.finish(std::move(explained));
}

Task<Result<TransactionState>> tab_transaction(AppState& state, TabArgs a) {
  auto session = co_await get_session(state, a.session_id);
  if (!session.ok()) co_return log_if_failed<TransactionState>("tab_transaction", session.take_error());
  if (session.value()->config->pooler_mode) co_return TransactionState::Unknown;
  auto tab = co_await existing_tab_client(*session.value(), a.tab_id);
  if (!tab) co_return TransactionState::Idle;
  // A cancelled run may still be closing its own transaction: the answer comes after it.
  auto held = co_await tab->run_lock.lock();
  co_return co_await probe_transaction_state(*tab->client);
}

Task<Status> release_tab(AppState& state, TabArgs a) {
  auto session = co_await get_session(state, a.session_id);
  if (!session.ok()) co_return log_if_failed<Unit>("release_tab", session.take_error());
  co_await release_tab_client(*session.value(), a.tab_id);
  co_await release_tab_client(*session.value(), fmt::format("edit:{}", a.tab_id));
  co_return ok_status();
}

}  // namespace pelmora
