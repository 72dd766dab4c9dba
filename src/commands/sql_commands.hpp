/*
 * Declares coroutine commands that take the shared AppState by reference and one argument struct
 * by value, and answer with a Result or a Status. The structs name the session and tab a command
 * works on, and their fields() tables tie the camel-case argument keys to the members.
 */
#pragma once
// The console's commands: run_sql, explain_sql, tab_transaction and release_tab.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "error/result.hpp"
#include "json/read.hpp"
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
  static constexpr auto fields() {
    using A = RunSqlArgs;
    // A key is tied to its member only by this pair: renaming the member leaves the key as it is,
    // while editing the string changes what a caller must send.
    return std::tuple{field("sessionId", &A::session_id),
                      field("database", &A::database),
                      field("tabId", &A::tab_id),
                      field("sql", &A::sql),
                      field("caret", &A::caret),
                      field("rowLimit", &A::row_limit),
                      field("executionId", &A::execution_id)};
  }
};
struct ExplainSqlArgs {
  std::string session_id;
  std::string database;
  std::string tab_id;
  std::string sql;
  bool analyze = false;
  std::optional<std::string> execution_id;
  static constexpr auto fields() {
    using A = ExplainSqlArgs;
    return std::tuple{field("sessionId", &A::session_id), field("database", &A::database),
                      field("tabId", &A::tab_id),         field("sql", &A::sql),
                      field("analyze", &A::analyze),      field("executionId", &A::execution_id)};
  }
};
struct TabArgs {
  std::string session_id;
  std::string tab_id;
  static constexpr auto fields() {
    return std::tuple{field("sessionId", &TabArgs::session_id), field("tabId", &TabArgs::tab_id)};
  }
};

// With the range noted at row_limit, 0 becomes 1 and 250000 becomes 100000.
std::uint64_t clamp_row_limit(std::optional<std::uint64_t> row_limit);

// The arguments are copied into the coroutine's frame, so they survive suspension. `state` stays a
// reference and must outlive the task.
Task<Result<RunSqlResult>> run_sql(AppState& state, RunSqlArgs args);
Task<Result<ExplainResult>> explain_sql(AppState& state, ExplainSqlArgs args);
Task<Result<TransactionState>> tab_transaction(AppState& state, TabArgs args);
Task<Status> release_tab(AppState& state, TabArgs args);

}  // namespace pelmora
