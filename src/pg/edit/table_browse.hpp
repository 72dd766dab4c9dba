#pragma once
// Reading a table or view for the table view: the exact row count and one page of rows, each with the
// user's optional WHERE filter (and ORDER BY text for pages).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "json/read.hpp"
#include "pg/catalog/result_column.hpp"
#include "pg/connect/pg_client.hpp"

namespace pelmora {

struct BrowseInput {
  std::optional<std::string> where_clause;
  std::optional<std::string> order_by;
  std::uint32_t limit = 0;
  std::uint64_t offset = 0;
};
BrowseInput read_json(const json::Json& v, Tag<BrowseInput>);

struct BrowsePage {
  std::vector<ResultColumn> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  bool has_more = false;
  std::uint64_t elapsed_ms = 0;
  std::vector<Notice> notices;
};
void to_json(json::Json& j, const BrowsePage& v);
// The same page as JSON text, written without building the tree.
void write_json(std::string& out, const BrowsePage& v);

inline constexpr std::string_view kSingleExpressionMessage =
    "The WHERE and ORDER BY fields each take one expression, without semicolons.";
inline constexpr std::uint32_t kMaxPageSize = 100000;

// "SELECT {list} FROM {table}" and, for a filter that is not blank, " WHERE ({filter}\n)".
std::string build_select(std::string_view select_list, std::string_view schema, std::string_view table,
                         const std::optional<std::string>& where_clause);
// The statement must split into exactly one statement.
Status require_single_statement(std::string_view sql);
// The whole page statement: filter, sort, and LIMIT page size + 1 OFFSET offset.
std::string build_browse_sql(std::string_view schema, std::string_view table, const BrowseInput& input);

Task<Result<std::int64_t>> count_table_rows(PgClient& client, std::string schema, std::string table,
                                            std::optional<std::string> where_clause);
// `notices` is the connection's queue, drained after the rows are collected.
Task<Result<BrowsePage>> browse_rows(PgClient& client, NoticeQueue& notices, std::string schema, std::string table,
                                     BrowseInput input);

}  // namespace pelmora
