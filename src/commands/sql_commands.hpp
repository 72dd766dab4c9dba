#pragma once
// The console's commands: run_sql, explain_sql, tab_transaction and release_tab.
#include <cstdint>
#include <optional>
#include <string>

#include "error/result.hpp"
#include "pg/run/explain.hpp"
#include "pg/run/run_result.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

struct AppState;

struct RunSqlArgs {
  std::string session_id;
  std::string database;
  std::string tab_id;
  std::string sql;
  std::optional<std::uint64_t> caret;      // UTF-16 units of `sql`
  std::optional<std::uint64_t> row_limit;  // 1000 when absent; clamped to 1..100000
  std::optional<std::string> execution_id;
};

std::uint64_t clamp_row_limit(std::optional<std::uint64_t> row_limit);

Task<Result<RunSqlResult>> run_sql(AppState& state, RunSqlArgs args);
Task<Result<ExplainResult>> explain_sql(AppState& state, std::string session_id, std::string database,
                                        std::string tab_id, std::string sql, bool analyze,
                                        std::optional<std::string> execution_id);
Task<Result<TransactionState>> tab_transaction(AppState& state, std::string session_id, std::string tab_id);
Task<Status> release_tab(AppState& state, std::string session_id, std::string tab_id);

}  // namespace pelmora
