#pragma once
// The table view's data commands: count, browse and row edits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/result.hpp"
#include "pg/edit/row_edit.hpp"
#include "pg/edit/table_browse.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

struct AppState;

Task<Result<std::int64_t>> count_rows(AppState& state, std::string session_id, std::string database,
                                      std::string schema, std::string table, std::optional<std::string> where_clause,
                                      std::optional<std::string> execution_id);
Task<Result<BrowsePage>> browse_table(AppState& state, std::string session_id, std::string database,
                                      std::string schema, std::string table, BrowseInput input,
                                      std::optional<std::string> execution_id);
// All edits in one transaction on the tab's "edit:{}" connection; everything is rolled back on the first
// failure.
Task<Result<ApplyEditsResult>> apply_edits(AppState& state, std::string session_id, std::string database,
                                           std::string schema, std::string table, std::string tab_id,
                                           std::vector<RowEdit> edits);

}  // namespace pelmora
