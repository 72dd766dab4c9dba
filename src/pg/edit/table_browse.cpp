/*
 * Builds and runs the SELECT statements behind a table's page of rows and its row count. The
 * user's condition and order are put into the SQL as text, so both paths build the statement,
 * check that it is a single one, and only then send it. A page asks for one row more than it
 * shows, which tells whether more rows follow without a second count. The finished page can be
 * written as a JSON tree or straight into a string.
 */
#include "pg/edit/table_browse.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <chrono>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "json/read.hpp"
#include "json/write_text.hpp"
#include "logging/command_log.hpp"
#include "pg/catalog/record_fields.hpp"
#include "pg/catalog/relation_columns.hpp"
#include "pg/mod/errors.hpp"
#include "pg/mod/quoting.hpp"
#include "pg/run/run_result.hpp"
#include "pg/run/split_statements.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

using json::Json;

// limit and offset must be present, while the condition and the order may be missing. The array
// form needs all four elements, even those that are optional in an object.
BrowseInput read_json(const Json& v, Tag<BrowseInput>) {
  RecordFields f(v, "BrowseInput", {"whereClause", "orderBy", "limit", "offset"});
  if (v.is_array() && v.size() != 4) json::invalid_length(v.size(), "struct BrowseInput with 4 elements");
  BrowseInput in;
  in.where_clause = f.opt_text(0);
  in.order_by = f.opt_text(1);
  in.limit = json::read_u32(f.required(2));
  in.offset = json::read_u64(f.required(3));
  return in;
}

namespace {
// Whether the text is a decimal integer that fits 64 bits: an optional sign, then digits only.
std::optional<std::int64_t> parse_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  bool negative = false;
  // The sign is taken off by hand because std::from_chars accepts a minus but no plus. "+12" gives
  // 12, and a sign alone gives nothing.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  const std::string full = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(full.data(), full.data() + full.size(), value);
  // Digits alone can still be too large: 9223372036854775808 is one above the 64-bit maximum and
  // gives nothing.
  if (ec != std::errc() || end != full.data() + full.size()) return std::nullopt;
  return value;
}
}  // namespace

void to_json(Json& j, const BrowsePage& v) {
  j = Json::object();
  j["columns"] = v.columns;
  Json rows = Json::array();
  for (const auto& row : v.rows) {
    Json r = Json::array();
    for (const auto& cell : row) r.push_back(or_null(cell));
    rows.push_back(std::move(r));
  }
  j["rows"] = std::move(rows);
  j["hasMore"] = v.has_more;
  j["elapsedMs"] = v.elapsed_ms;
  j["notices"] = v.notices;
}

// Writes the same members as to_json, so a change to one belongs in the other too. Rows go
// directly into the output without a JSON value per cell; only the columns pass through a tree.
void write_json(std::string& out, const BrowsePage& v) {
  json::ObjectText o(out);
  json::write_tree(o.key("columns"), Json(v.columns));
  json::write_array(o.key("rows"), v.rows, [](std::string& text, const std::vector<std::optional<std::string>>& row) {
    json::write_array(text, row, json::write_string_or_null);
  });
  json::write_bool(o.key("hasMore"), v.has_more);
  json::write_number(o.key("elapsedMs"), v.elapsed_ms);
  json::write_array(o.key("notices"), v.notices, [](std::string& text, const Notice& n) { write_json(text, n); });
  o.close();
}

// A condition that is missing or only whitespace adds no WHERE, so every row is selected. The line
// break before the closing parenthesis ends a trailing "--" comment in the condition, which would
// otherwise swallow the parenthesis.
std::string build_select(std::string_view select_list, std::string_view schema, std::string_view table,
                         const std::optional<std::string>& where_clause) {
  std::string sql = fmt::format("SELECT {} FROM {}", select_list, qualified_name(schema, table));
  if (where_clause) {
    const auto filter = trim_whitespace(*where_clause);
    if (!filter.empty()) sql += fmt::format(" WHERE ({}\n)", filter);
  }
  return sql;
}

Status require_single_statement(std::string_view sql) {
  // Takes the finished SQL rather than the user's text, so a condition that closes the SELECT and
  // begins another statement is noticed. An empty text has no statement and is refused too.
  if (split_sql_text(sql).size() != 1) return AppError::invalid_input(std::string(kSingleExpressionMessage));
  return ok_status();
}

std::string build_browse_sql(std::string_view schema, std::string_view table, const BrowseInput& input) {
  std::string sql = build_select("*", schema, table, input.where_clause);
  if (input.order_by) {
    const auto order = trim_whitespace(*input.order_by);
    // The line break keeps a trailing "--" comment in the order from hiding LIMIT and OFFSET.
    if (!order.empty()) sql += fmt::format(" ORDER BY {}\n", order);
  }
  // A limit of 0 becomes 1 and a large one is cut to kMaxPageSize. A limit of 50 then asks for
  // LIMIT 51, the last row serving only as a sign that more follow.
  const std::uint64_t page = input.limit == 0 ? 1 : std::min(input.limit, kMaxPageSize);
  sql += fmt::format(" LIMIT {} OFFSET {}", page + 1, input.offset);
  return sql;
}

Task<Result<std::int64_t>> count_table_rows(PgClient& client, std::string schema, std::string table,
                                            std::optional<std::string> where_clause) {
  const auto sql = build_select("count(*)", schema, table, where_clause);
  if (auto single = require_single_statement(sql); !single.ok()) co_return single.take_error();
  // The extended protocol: the server itself refuses a text that holds a second statement.
  auto results = co_await client.query_params(sql, {});
  if (!results.ok()) co_return results.take_error();
  if (auto failed = first_error(results.value()); !failed.ok()) co_return failed.take_error();
  // Takes the first value in the first column that reads as an integer; results without rows,
  // NULLs and other texts are passed over.
  for (const auto& r : results.value()) {
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQnfields(r.get()) == 0) continue;
    for (int row = 0; row < PQntuples(r.get()); ++row) {
      if (PQgetisnull(r.get(), row, 0) != 0) continue;
      if (auto n = parse_count(PQgetvalue(r.get(), row, 0))) co_return *n;
    }
  }
  co_return AppError::invalid_input("count returned nothing");
}

Task<Result<BrowsePage>> browse_rows(PgClient& client, NoticeQueue& notices, std::string schema, std::string table,
                                     BrowseInput input) {
  using namespace asio::experimental::awaitable_operators;
  // Started before the SQL is built, so the time shown covers the column query and the page
  // together, with any wait for the connection.
  const auto start = std::chrono::steady_clock::now();
  const auto sql = build_browse_sql(schema, table, input);
  if (auto single = require_single_statement(sql); !single.ok()) co_return single.take_error();
  // Both requests are queued on the connection together, so the page costs one wait. The page goes
  // through the extended protocol, whose server refuses a text that holds a second statement.
  auto [columns, results] = co_await (query_table_columns(client, schema, table) && client.query_params(sql, {}));
  // Both requests have ended by now, since && waits for the two. If both failed, the error of the
  // column query is the one reported.
  if (!columns.ok()) co_return columns.take_error();
  if (!results.ok()) co_return results.take_error();
  if (auto failed = first_error(results.value()); !failed.ok()) co_return failed.take_error();

  // Must follow the same rule as build_browse_sql: a different page size here would make has_more
  // wrong or drop rows.
  const std::size_t page = input.limit == 0 ? 1 : std::min(input.limit, kMaxPageSize);
  BrowsePage out;
  out.columns = std::move(columns).value();
  for (const auto& r : results.value()) {
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) continue;
    const int fields = PQnfields(r.get());
    for (int row = 0; row < PQntuples(r.get()); ++row) {
      std::vector<std::optional<std::string>> values;
      values.reserve(static_cast<std::size_t>(fields));
      for (int col = 0; col < fields; ++col) {
        // A NULL cell stays apart from an empty string, and the length is passed along with the
        // value instead of being searched for.
        if (PQgetisnull(r.get(), row, col) != 0) values.emplace_back(std::nullopt);
        else values.emplace_back(std::string(PQgetvalue(r.get(), row, col), PQgetlength(r.get(), row, col)));
      }
      out.rows.push_back(std::move(values));
    }
    break;  // the statement's one result
  }
  // With a page of 50, a 51st row sets has_more and is cut off; 50 rows or fewer are kept whole
  // and mean that this is the last page.
  if (out.rows.size() > page) {
    out.has_more = true;
    out.rows.resize(page);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  out.elapsed_ms = elapsed.count() < 0 ? 0 : elapsed_ms(elapsed);
  // Drained after both queries have answered, so notices raised while they ran are included. The
  // error returns above leave the queue as it is.
  out.notices = notices.drain();
  co_return out;
}

}  // namespace pelmora
