#pragma once
// The table view's data commands: count, browse and row edits.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "error/result.hpp"
#include "pg/edit/row_edit.hpp"
#include "pg/edit/table_browse.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

struct AppState;

struct CountRowsArgs {
  std::string session_id;
  std::string database;
  std::string schema;
  std::string table;
  std::optional<std::string> where_clause;
  std::optional<std::string> execution_id;
  // A condition the user has not written (the Assistant's): counted read-only, under a time limit, on a
  // connection of its own.
  std::optional<bool> dry_run;
  static constexpr auto fields() {
    using A = CountRowsArgs;
    return std::tuple{field("sessionId", &A::session_id),
                      field("database", &A::database),
                      field("schema", &A::schema),
                      field("table", &A::table),
                      field("whereClause", &A::where_clause),
                      field("executionId", &A::execution_id),
                      field("dryRun", &A::dry_run)};
  }
};
struct BrowseTableArgs {
  std::string session_id;
  std::string database;
  std::string schema;
  std::string table;
  BrowseInput input;
  std::optional<std::string> execution_id;
  static constexpr auto fields() {
    using A = BrowseTableArgs;
    return std::tuple{field("sessionId", &A::session_id), field("database", &A::database),
                      field("schema", &A::schema),        field("table", &A::table),
                      field("input", &A::input),          field("executionId", &A::execution_id)};
  }
};
struct ApplyEditsArgs {
  std::string session_id;
  std::string database;
  std::string schema;
  std::string table;
  std::string tab_id;
  std::vector<RowEdit> edits;
  static constexpr auto fields() {
    using A = ApplyEditsArgs;
    return std::tuple{field("sessionId", &A::session_id), field("database", &A::database), field("schema", &A::schema),
                      field("table", &A::table),          field("tabId", &A::tab_id),      field("edits", &A::edits)};
  }
};

Task<Result<std::int64_t>> count_rows(AppState& state, CountRowsArgs args);
Task<Result<BrowsePage>> browse_table(AppState& state, BrowseTableArgs args);
// All edits in one transaction on the tab's "edit:{}" connection; everything is rolled back on the first
// failure.
Task<Result<ApplyEditsResult>> apply_edits(AppState& state, ApplyEditsArgs args);

}  // namespace pelmora
