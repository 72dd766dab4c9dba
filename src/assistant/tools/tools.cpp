/*
 * Carries out one tool call and turns the outcome into text for the agent, a short meta text and,
 * for some tools, a label of their own. run_tool picks the function. list_tables and
 * describe_table read the catalog, while explain, count, dry_run and query first pass their SQL
 * through check_read_only_statement and then build on the guard's text for run_read_only.
 * find_table resolves a table reference for describe_table and count. Failures come back as
 * ToolResult::fail with a text the agent can read.
 */
#include "assistant/tools/tools.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "assistant/tools/guard.hpp"
#include "assistant/tools/text.hpp"
#include "json/read.hpp"
#include "pg/catalog/catalog_json.hpp"
#include "pg/catalog/describe_table.hpp"
#include "pg/connect/session.hpp"
#include "pg/mod/errors.hpp"
#include "pg/mod/quoting.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

namespace {

using Json = nlohmann::ordered_json;

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// An estimate below zero is shown as 0, since a plain cast would wrap to a huge number.
std::uint64_t non_negative(std::int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }

std::vector<std::string> schema_list(const json::Json& v) { return catalog_read::read_texts(v); }

// Partitions are left out, so a partitioned table is one entry. A negative reltuples means that
// the server has no estimate and becomes NULL, and coalesce turns the NULL of json_agg over no
// rows into an empty array.
constexpr std::string_view kListTablesSql =
    "SELECT coalesce(json_agg(json_build_array(n.nspname, c.relname, c.relkind,\n"
    "                CASE WHEN c.reltuples < 0 THEN NULL ELSE c.reltuples::bigint END)\n"
    "                ORDER BY n.nspname, c.relname), '[]')\n"
    "         FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
    "         WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND NOT c.relispartition {}";

std::string_view list_kind_word(std::string_view kind) {
  if (kind == "f") return "foreign table";
  if (kind == "m") return "materialized view";
  if (kind == "p") return "partitioned table";
  if (kind == "v") return "view";
  return "table";
}

Task<ToolResult> list_tables(ToolCall& call) {
  const auto schema = string_argument(call.arguments, "schema");
  // Without a schema argument the system schemas are hidden; with one, that schema is listed even
  // if it is pg_catalog. The underscore is escaped because LIKE takes a bare one as any character,
  // which would hide a schema named pgdata too.
  const auto filter =
      schema ? fmt::format("AND n.nspname = {}", dollar_quote(*schema))
             : std::string("AND n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE 'pg\\_%'");
  auto text = co_await query_catalog_text(*call.client->client, fmt::format(fmt::runtime(kListTablesSql), filter));
  if (!text.ok()) co_return ToolResult::fail(text.error().display());
  Json entries = Json::array();
  if (text.value()) {
    // An exception from malformed JSON becomes a failed answer instead of leaving the coroutine.
    try {
      entries = json::parse_text(*text.value());
      if (!entries.is_array()) json::invalid_type(entries, "a sequence");
    } catch (const std::exception& e) {
      co_return ToolResult::fail(fmt::format("unexpected catalog answer: {}", e.what()));
    }
  }
  std::vector<std::string> lines;
  for (const auto& e : entries) {
    // One entry of another shape fails the whole call, so that no list with silent gaps is
    // returned.
    if (!e.is_array() || e.size() != 4 || !e[0].is_string() || !e[1].is_string() || !e[2].is_string())
      co_return ToolResult::fail("unexpected catalog answer: a relation entry has another shape");
    const auto word = list_kind_word(e[2].get<std::string>());
    // A NULL estimate fails this test, and the entry then has no row count rather than a zero.
    if (e[3].is_number_integer())
      lines.push_back(fmt::format("{}.{} ({}, ~{} rows)", e[0].get<std::string>(), e[1].get<std::string>(), word,
                                  group_thousands(non_negative(e[3].get<std::int64_t>()))));
    else lines.push_back(fmt::format("{}.{} ({})", e[0].get<std::string>(), e[1].get<std::string>(), word));
  }
  const auto heading =
      lines.size() == 1 ? std::string("1 relation") : fmt::format("{} relations", group_thousands(lines.size()));
  co_return ToolResult::ok({fmt::format("{}:\n{}", heading, join(lines, "\n")), heading, std::nullopt});
}

Task<ToolResult> describe_table(ToolCall& call) {
  auto found = co_await find_table(*call.client->client, call.table.value_or(""));
  if (!found.table) co_return ToolResult::fail(found.error);
  auto [schema, name] = *found.table;
  auto info = co_await describe_table_catalog(*call.client->client, schema, name);
  if (!info.ok()) co_return ToolResult::fail(info.error().display());
  const auto& t = info.value();
  const std::string_view kind = t.kind == "m" ? "materialized view" : t.kind == "v" ? "view" : "table";
  std::string text =
      fmt::format("{}.{} ({}{})\nColumns:\n", t.schema, t.name, kind,
                  t.row_estimate ? fmt::format(", ~{} rows", group_thousands(non_negative(*t.row_estimate))) : "");
  // Collected first so that each column line can be marked; a key over (order_id, line_no) marks
  // both columns.
  std::vector<std::string> primary;
  for (const auto& c : t.constraints)
    if (c.kind == "p" && c.columns) primary.insert(primary.end(), c.columns->begin(), c.columns->end());
  for (const auto& c : t.columns) {
    text += fmt::format("  {} {}", c.name, c.type_name);
    if (!c.nullable) text += " NOT NULL";
    if (std::find(primary.begin(), primary.end(), c.name) != primary.end()) text += " PRIMARY KEY";
    if (c.default_expr) text += fmt::format(" DEFAULT {}", *c.default_expr);
    if (c.enum_values) text += fmt::format(" (enum: {})", join(*c.enum_values, ", "));
    text += "\n";
  }
  std::vector<std::string> foreign;
  for (const auto& c : t.constraints)
    if (c.kind == "f")
      foreign.push_back(fmt::format("  ({}) -> {}.{}({})", c.columns ? join(*c.columns, ", ") : "",
                                    c.ref_schema.value_or(""), c.ref_table.value_or(""),
                                    c.ref_columns ? join(*c.ref_columns, ", ") : ""));
  if (!foreign.empty()) text += fmt::format("Foreign keys:\n{}\n", join(foreign, "\n"));
  if (!t.referenced_by.empty()) {
    text += "Referenced by:\n";
    for (const auto& k : t.referenced_by)
      text += fmt::format("  {}.{}({})\n", k.schema, k.table, join(k.columns, ", "));
  }
  // Check and unique constraints are printed as their definition; primary and foreign keys were
  // already told above.
  std::vector<std::string> checks;
  for (const auto& c : t.constraints)
    if (c.kind == "c" || c.kind == "u") checks.push_back(fmt::format("  {}", c.definition));
  if (!checks.empty()) text += fmt::format("Constraints:\n{}\n", join(checks, "\n"));
  // The section is missing both when indexes aren't shared and when there are none, so the answer
  // doesn't tell which.
  if (call.indexes && !t.indexes.empty()) {
    text += "Indexes:\n";
    for (const auto& i : t.indexes) text += fmt::format("  {}\n", i.definition);
  }
  const auto meta =
      t.columns.size() == 1 ? std::string("1 column") : fmt::format("{} columns", group_thousands(t.columns.size()));
  co_return ToolResult::ok({std::move(text), meta, fmt::format("Read the structure of {}.{}", schema, name)});
}

Task<ToolResult> explain(ToolCall& call) {
  // The guard sees the bare statement, because EXPLAIN itself isn't among the kinds it accepts. An
  // absent sql reaches it as an empty text.
  auto guard = check_read_only_statement(string_argument(call.arguments, "sql").value_or(""));
  if (!guard.ok) co_return ToolResult::fail(guard.text);
  // Each plan line is a row, so a limit would cut the plan short.
  auto run = co_await run_read_only(*call.client, fmt::format("EXPLAIN {}", guard.text), kNoRowLimit, call.errors);
  if (!run.rows) co_return ToolResult::fail(run.error);
  std::vector<std::string> lines;
  for (const auto& row : run.rows->rows)
    if (!row.empty() && row[0]) lines.push_back(*row[0]);
  std::string meta;
  // The top plan node without its costs: "Seq Scan on orders  (cost=0.00..35.50 rows=2550
  // width=4)" gives "Seq Scan on orders". A line without that bracket is taken whole.
  if (!lines.empty()) meta = std::string(trim_whitespace(std::string_view(lines[0]).substr(0, lines[0].find("  ("))));
  co_return ToolResult::ok({fmt::format("Plan on {}:\n{}", call.database, join(lines, "\n")), meta, std::nullopt});
}

Task<ToolResult> count(ToolCall& call) {
  auto found = co_await find_table(*call.client->client, call.table.value_or(""));
  if (!found.table) co_return ToolResult::fail(found.error);
  const auto& [schema, name] = *found.table;
  std::string sql = fmt::format("SELECT count(*) FROM {}", qualified_name(schema, name));
  if (const auto it = call.arguments.find("where"); it != call.arguments.end() && it->is_string()) {
    const auto& where = it->get_ref<const std::string&>();
    // The line break keeps a trailing -- comment in the condition from swallowing the closing
    // bracket.
    if (!trim_whitespace(where).empty()) sql += fmt::format(" WHERE ({}\n)", where);
  }
  // Checked after the condition is in place, so that the guard sees the text that will run.
  auto guard = check_read_only_statement(sql);
  if (!guard.ok) co_return ToolResult::fail(guard.text);
  auto run = co_await run_read_only(*call.client, guard.text, 1, call.errors);
  if (!run.rows) co_return ToolResult::fail(run.error);
  std::uint64_t n = 0;
  if (!run.rows->rows.empty() && !run.rows->rows[0].empty() && run.rows->rows[0][0]) {
    std::string_view v(*run.rows->rows[0][0]);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    std::uint64_t value = 0;
    bool good = !v.empty();
    for (char c : v) {
      // Stops before value * 10 + digit would overflow: after 1844674407370955161 a 5 still fits,
      // a 6 doesn't.
      if (c < '0' || c > '9' || value > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) {
        good = false;
        break;
      }
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (good) n = value;
  }
  co_return ToolResult::ok({fmt::format("{} in {}.{} match.", rows_phrase(n), schema, name), rows_phrase(n),
                            fmt::format("Counted rows in {}.{}", schema, name)});
}

Task<ToolResult> dry_run(ToolCall& call) {
  auto guard = check_read_only_statement(string_argument(call.arguments, "sql").value_or(""));
  if (!guard.ok) co_return ToolResult::fail(guard.text);
  // The span covers all of run_read_only, with the wait for the tab's lock and the BEGIN and
  // ROLLBACK.
  const auto started = std::chrono::steady_clock::now();
  // Limit 0 keeps no row values but still counts the rows and names the columns.
  auto run = co_await run_read_only(*call.client, guard.text, 0, call.errors);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (!run.rows) co_return ToolResult::fail(run.error);
  const auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  // A total of 1000 reads "1,000 rows" and 1001 reads "1,000+ rows".
  const auto phrase =
      run.rows->total <= 1000 ? rows_phrase(run.rows->total) : fmt::format("{}+ rows", group_thousands(1000));
  co_return ToolResult::ok(
      {fmt::format("The query ran in {} ms and returned {}.\nColumns: {}", ms, phrase, join(run.rows->columns, ", ")),
       fmt::format("{} \xC2\xB7 {} ms", phrase, ms), std::nullopt});
}

Task<ToolResult> query(ToolCall& call) {
  auto guard = check_read_only_statement(string_argument(call.arguments, "sql").value_or(""));
  if (!guard.ok) co_return ToolResult::fail(guard.text);
  auto run = co_await run_read_only(*call.client, guard.text, call.limit, call.errors);
  if (!run.rows) co_return ToolResult::fail(run.error);
  const auto& columns = run.rows->columns;
  std::vector<std::string> lines;
  for (const auto& row : run.rows->rows) {
    Json object = Json::object();
    // Columns of the same name share one key, so the last one's value stands. NULL becomes JSON
    // null, which tells it from an empty text.
    for (std::size_t i = 0; i < std::min(row.size(), columns.size()); ++i)
      object[columns[i]] = row[i] ? Json(*row[i]) : Json(nullptr);
    lines.push_back(object.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  // Counts the rows kept, not the total: 300 rows with a limit of 20 read "20 rows".
  const auto phrase = rows_phrase(run.rows->rows.size());
  co_return ToolResult::ok(
      {fmt::format("{} (values as text, one JSON object per line):\n{}", phrase, join(lines, "\n")),
       call.approval_note.value_or(""), fmt::format("Read {} from {}", phrase, call.database)});
}

}  // namespace

// An empty string counts as absent, as does a value of another type, so callers handle one case.
std::optional<std::string> string_argument(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  const auto it = arguments.find(std::string(key));
  if (it == arguments.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// The reference is taken by value because name is a view into it and is read again after the
// co_await.
Task<FoundTable> find_table(PgClient& client, std::string reference) {
  std::string_view ref(reference);
  std::optional<std::string_view> schema;
  std::string_view name = ref;
  // Split at the first dot: public.orders gives schema public and name orders.
  if (const auto dot = ref.find('.'); dot != std::string_view::npos) {
    schema = ref.substr(0, dot);
    name = ref.substr(dot + 1);
  }
  auto unquote = [](std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
  };
  name = unquote(name);
  if (schema) schema = unquote(*schema);
  // Names are compared exactly, without the server's folding to lower case. false sorts before
  // true, so public comes first when several schemas hold the name, then the others by name;
  // front() below takes the winner.
  const auto sql = fmt::format(
      "SELECT json_agg(n.nspname ORDER BY n.nspname <> 'public', n.nspname)\n"
      "         FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
      "         WHERE c.relname = {} AND c.relkind IN ('r', 'p', 'v', 'm', 'f') {}",
      dollar_quote(name), schema ? fmt::format("AND n.nspname = {}", dollar_quote(*schema)) : std::string());
  auto schemas = co_await query_catalog_json<std::vector<std::string>>(client, sql, &schema_list);
  if (!schemas.ok()) co_return FoundTable{std::nullopt, schemas.error().display()};
  if (!schemas.value() || schemas.value()->empty())
    co_return FoundTable{std::nullopt, fmt::format("There is no table or view named {}. Use list_tables.", reference)};
  co_return FoundTable{std::make_pair(schemas.value()->front(), std::string(name)), {}};
}

// The call is held by value in this coroutine and each tool works on a reference to it, so the
// tool must be awaited here and not handed on.
Task<ToolResult> run_tool(ToolCall call) {
  switch (call.tool) {
    case AssistantTool::ListTables: co_return co_await list_tables(call);
    case AssistantTool::DescribeTable: co_return co_await describe_table(call);
    case AssistantTool::Explain: co_return co_await explain(call);
    case AssistantTool::Count: co_return co_await count(call);
    case AssistantTool::DryRun: co_return co_await dry_run(call);
    case AssistantTool::Query: co_return co_await query(call);
  }
  co_return ToolResult::fail("unknown tool");
}

}  // namespace pelmora
