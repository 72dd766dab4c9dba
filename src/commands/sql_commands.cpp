#include "commands/sql_commands.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "logging/command_log.hpp"
#include "logging/log.hpp"
#include "pg/connect/session.hpp"
#include "pg/run/finish_in_background.hpp"
#include "pg/run/runner.hpp"
#include "state/app_state.hpp"
#include "state/session_lookup.hpp"

namespace pelmora {

namespace {

using Clock = std::chrono::steady_clock;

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

Task<bool> flag_raised_soon(CancelHandles handles) {
  using namespace asio::experimental::awaitable_operators;
  if (handles.cancelled->load()) co_return true;
  asio::steady_timer timer(co_await asio::this_coro::executor, kCancelGrace);
  auto which = co_await (wait_cancelled(handles) || timer.async_wait(asio::use_awaitable));
  co_return which.index() == 0;
}

template <class T>
Result<T> timed(const OpTarget& target, const std::string& label, Clock::time_point start, Result<T> result) {
  log_op_timing(target, label, Clock::now() - start, result.ok() ? nullptr : &result.error());
  return result;
}

}  // namespace

std::uint64_t clamp_row_limit(std::optional<std::uint64_t> row_limit) {
  if (!row_limit) return 1000;
  return std::clamp<std::uint64_t>(*row_limit, 1, 100000);
}

Task<Result<RunSqlResult>> run_sql(AppState& state, RunSqlArgs args) {
  const OpTarget target{"sql", args.database, std::nullopt};
  auto session = co_await get_session(state, args.session_id);
  const std::string label = session.ok() ? session.value()->label : "not connected";
  const auto start = Clock::now();
  if (!session.ok()) co_return timed<RunSqlResult>(target, label, start, session.take_error());
  auto tab = co_await client_for_tab(*session.value(), args.tab_id, args.database);
  if (!tab.ok()) co_return timed<RunSqlResult>(target, label, start, tab.take_error());

  const auto& config = *session.value()->config;
  RunOptions options;
  options.row_limit = clamp_row_limit(args.row_limit);
  options.pooler_mode = config.pooler_mode;
  options.read_only_pooler = config.pooler_mode && config.read_only;

  std::optional<CancelHandles> handles;
  std::optional<RunningGuard> registered;
  if (args.execution_id) {
    handles = register_running(state, *args.execution_id, tab.value()->client->cancel_token());
    registered.emplace(state.running_operations, *args.execution_id);
    options.stop = handles->cancelled;
  }
  auto run = co_await finish_in_background<RunSqlResult>(
      handles, locked_run(tab.value(), std::move(args.sql), args.caret, std::move(options)));
  // A server cancel lands before cancel_query raises the flag, so a run can end on the cancel's own
  // SQLSTATE just ahead of it: such a run waits briefly for the flag and then answers as cancelled. A
  // 57014 with no flag to follow (a statement time-out) keeps its result.
  if (handles && run.ok() && ended_by_cancel(run.value()) && co_await flag_raised_soon(*handles)) {
    run = AppError::cancelled();
  }
  registered.reset();

  if (run.ok()) {
    for (const auto& r : run.value().results) {
      if (!r.error) continue;
      log::warn(log::target::commands, "{} [{}] statement failed: {}", target.display(), label,
                r.error->code ? fmt::format("SQLSTATE {}", *r.error->code) : std::string("client error"));
      break;
    }
  }
  co_return timed<RunSqlResult>(target, label, start, std::move(run));
}

Task<Result<ExplainResult>> explain_sql(AppState& state, std::string session_id, std::string database,
                                        std::string tab_id, std::string sql, bool analyze,
                                        std::optional<std::string> execution_id) {
  const OpTarget target{"explain", database, std::nullopt};
  auto session = co_await get_session(state, session_id);
  const std::string label = session.ok() ? session.value()->label : "not connected";
  const auto start = Clock::now();
  if (!session.ok()) co_return timed<ExplainResult>(target, label, start, session.take_error());
  auto tab = co_await client_for_tab(*session.value(), fmt::format("explain:{}", tab_id), database);
  if (!tab.ok()) co_return timed<ExplainResult>(target, label, start, tab.take_error());

  std::optional<CancelHandles> handles;
  std::optional<RunningGuard> registered;
  if (execution_id) {
    handles = register_running(state, *execution_id, tab.value()->client->cancel_token());
    registered.emplace(state.running_operations, *execution_id);
  }
  auto explained =
      co_await finish_in_background<ExplainResult>(handles, locked_explain(tab.value(), std::move(sql), analyze));
  registered.reset();
  co_return timed<ExplainResult>(target, label, start, std::move(explained));
}

Task<Result<TransactionState>> tab_transaction(AppState& state, std::string session_id, std::string tab_id) {
  auto session = co_await get_session(state, session_id);
  if (!session.ok()) co_return log_if_failed<TransactionState>("tab_transaction", session.take_error());
  if (session.value()->config->pooler_mode) co_return TransactionState::Unknown;
  auto tab = co_await existing_tab_client(*session.value(), tab_id);
  if (!tab) co_return TransactionState::Idle;
  // A cancelled run may still be closing its own transaction: the answer comes after it.
  auto held = co_await tab->run_lock.lock();
  co_return co_await probe_transaction_state(*tab->client);
}

Task<Status> release_tab(AppState& state, std::string session_id, std::string tab_id) {
  auto session = co_await get_session(state, session_id);
  if (!session.ok()) co_return log_if_failed<Unit>("release_tab", session.take_error());
  co_await release_tab_client(*session.value(), tab_id);
  co_await release_tab_client(*session.value(), fmt::format("edit:{}", tab_id));
  co_return ok_status();
}

}  // namespace pelmora
