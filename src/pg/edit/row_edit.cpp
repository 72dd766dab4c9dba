/*
 * Reads row edits from JSON, turns each into one parameterised statement and runs the batch in a
 * single transaction. The column list is read from the catalog first and becomes an EditTarget
 * that all edits of the batch share. For each edit the statement is built, sent with its values as
 * text parameters, and checked by the number of rows it returns. That check only reports an error;
 * undoing the earlier edits is left to the transaction around it.
 */
#include "pg/edit/row_edit.hpp"

#include <libpq-fe.h>

#include <fmt/format.h>

#include "json/read.hpp"
#include "pg/catalog/catalog_json.hpp"
#include "pg/catalog/record_fields.hpp"
#include "pg/mod/errors.hpp"
#include "pg/mod/quoting.hpp"

namespace pelmora {

using json::Json;

namespace {
// Each parameter is declared as text and converted by the cast in the SQL, so the page can send
// values of all column types as strings.
constexpr unsigned kTextOid = 25;

std::vector<CellValue> read_cells(const Json& v) {
  if (!v.is_array()) json::invalid_type(v, "a sequence");
  std::vector<CellValue> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(read_json(e, Tag<CellValue>{}));
  return out;
}

// The match is exact and case-sensitive. No return follows the last line, so json::unknown_variant
// must not come back.
RowEdit::Kind read_kind(const Json& v) {
  const auto text = json::read_string(v);
  if (text == "update") return RowEdit::Kind::Update;
  if (text == "insert") return RowEdit::Kind::Insert;
  if (text == "delete") return RowEdit::Kind::Delete;
  json::unknown_variant(text, {"update", "insert", "delete"});
}
}  // namespace

// The numbers passed to f are positions in the name list, so the list and the calls must change
// together. A missing useDefault counts as false.
CellValue read_json(const Json& v, Tag<CellValue>) {
  RecordFields f(v, "CellValue", {"column", "value", "useDefault"});
  CellValue c;
  c.column = f.text(0);
  c.value = f.opt_text(1);
  c.use_default = f.flag_or(2, false);
  return c;
}

// Accepts two shapes: an object with a "kind" member, or an array whose first element is the kind,
// such as ["update", key, values].
RowEdit read_json(const Json& v, Tag<RowEdit>) {
  RowEdit e;
  if (v.is_array()) {
    if (v.empty()) json::invalid_length(0, "internally tagged enum RowEdit");
    e.kind = read_kind(v[0]);
    // Counts the elements after the kind: an update needs key and values, so an array of three; an
    // insert or a delete needs one list, so an array of two.
    const std::size_t members = e.kind == RowEdit::Kind::Update ? 2 : 1;
    if (v.size() - 1 != members)
      json::invalid_length(v.size() - 1,
                           fmt::format("struct variant with {} element{}", members, members == 1 ? "" : "s"));
    if (e.kind == RowEdit::Kind::Update) {
      e.key = read_cells(v[1]);
      e.values = read_cells(v[2]);
    } else if (e.kind == RowEdit::Kind::Insert) {
      e.values = read_cells(v[1]);
    } else {
      e.key = read_cells(v[1]);
    }
    return e;
  }
  if (!v.is_object()) json::invalid_type(v, "internally tagged enum RowEdit");
  auto kind = v.find("kind");
  if (kind == v.end()) json::missing_field("kind");
  e.kind = read_kind(*kind);
  // Gives a reference into v, which stays valid as long as v does, and treats an absent member as
  // an error.
  auto member = [&](const char* name) -> const Json& {
    auto it = v.find(name);
    if (it == v.end()) json::missing_field(name);
    return *it;
  };
  // An insert has no row to find and a delete has nothing to store, so the list that the kind
  // doesn't use is neither required nor read.
  if (e.kind != RowEdit::Kind::Insert) e.key = read_cells(member("key"));
  if (e.kind != RowEdit::Kind::Delete) e.values = read_cells(member("values"));
  return e;
}

std::vector<RowEdit> read_json(const Json& v, Tag<std::vector<RowEdit>>) {
  if (!v.is_array()) json::invalid_type(v, "a sequence");
  std::vector<RowEdit> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(read_json(e, Tag<RowEdit>{}));
  return out;
}

// An edit without a row to show, a delete or an update without values, is written as null, so that
// rows[i] still belongs to edit i.
void to_json(Json& j, const ApplyEditsResult& v) {
  j = Json::object();
  Json rows = Json::array();
  for (const auto& row : v.rows) {
    if (!row) {
      rows.push_back(nullptr);
      continue;
    }
    Json r = Json::array();
    for (const auto& cell : *row) r.push_back(or_null(cell));
    rows.push_back(std::move(r));
  }
  j["rows"] = std::move(rows);
}

namespace {
// The two names must match the keys that edit_columns_sql puts into its JSON objects.
EditColumn read_edit_column(const Json& v) {
  RecordFields f(v, "EditColumn", {"name", "castType"});
  return EditColumn{f.text(0), f.text(1)};
}
std::vector<EditColumn> read_edit_columns(const Json& v) { return json::read_list(v, &read_edit_column); }
}  // namespace

// Builds one query that answers a single JSON array in column order. json_agg over no rows is
// NULL, hence the coalesce to an empty array. System columns have an attnum below 1, and dropped
// columns stay in pg_attribute, so both are filtered out. The type name is quoted by the server,
// because it is later placed in the SQL as it stands.
std::string edit_columns_sql(std::string_view schema, std::string_view table) {
  return fmt::format(
      "SELECT coalesce(json_agg(json_build_object(\n"
      "    'name', a.attname, 'castType', quote_ident(tn.nspname) || '.' || quote_ident(ty.typname))\n"
      "    ORDER BY a.attnum), '[]')\n"
      "  FROM pg_attribute a\n"
      "  JOIN pg_type ty ON ty.oid = a.atttypid\n"
      "  JOIN pg_namespace tn ON tn.oid = ty.typnamespace\n"
      "  WHERE a.attrelid = (SELECT c.oid FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
      "    WHERE n.nspname = {} AND c.relname = {})\n"
      "    AND a.attnum > 0 AND NOT a.attisdropped",
      dollar_quote(schema), dollar_quote(table));
}

Task<Result<std::vector<EditColumn>>> query_edit_columns(PgClient& client, std::string schema, std::string table) {
  auto answer =
      co_await query_catalog_json<std::vector<EditColumn>>(client, edit_columns_sql(schema, table), &read_edit_columns);
  if (!answer.ok()) co_return answer.take_error();
  // An answer without a value is treated like an empty list, which the caller reports as a missing
  // table.
  co_return std::move(answer).value().value_or(std::vector<EditColumn>{});
}

// The RETURNING list casts each column to text and keeps the order of the columns, so a stored row
// comes back in that order. The type map is keyed by the unquoted name, because that is what the
// cells carry.
EditTarget edit_target(std::string_view schema, std::string_view table, const std::vector<EditColumn>& columns) {
  EditTarget t;
  t.table_sql = qualified_name(schema, table);
  std::vector<std::string> returning;
  for (const auto& c : columns) {
    returning.push_back(quote_ident(c.name) + "::text");
    t.column_types[c.name] = c.cast_type;
  }
  t.returning = fmt::format("{}", fmt::join(returning, ", "));
  return t;
}

namespace {

// Appends the cell's value as the next parameter and gives its placeholder with the column's cast.
Result<std::string> bind_cell_value(std::vector<std::optional<std::string>>& params, const EditTarget& t,
                                    const CellValue& cell) {
  // Pushed before the placeholder is written, because parameters are numbered from 1: with two
  // already in the list this one becomes the third, and size() gives $3. If the column is unknown
  // the list keeps the extra value, so the caller must give up the statement.
  params.push_back(cell.value);
  auto type = t.column_types.find(cell.column);
  if (type == t.column_types.end())
    return AppError::invalid_input(fmt::format("no column {} in {}", cell.column, t.table_sql));
  return fmt::format("${}::{}", params.size(), type->second);
}

// Joins one condition per key cell with AND. An empty key is refused, since a statement without a
// condition would reach every row.
Result<std::string> key_predicate(std::vector<std::optional<std::string>>& params, const EditTarget& t,
                                  const std::vector<CellValue>& key) {
  if (key.empty()) return AppError::invalid_input(std::string(kNoKeyMessage));
  std::vector<std::string> conditions;
  for (const auto& cell : key) {
    PELMORA_TRY(auto placeholder, bind_cell_value(params, t, cell));
    // "= NULL" is never true in SQL, so a null key needs IS NULL. Its parameter stays in the list
    // unused, which keeps the later numbers right: for a null a and a set b the conditions are a
    // IS NULL and b = $2. The server accepts the unused one because its type is declared.
    if (!cell.value) conditions.push_back(fmt::format("{} IS NULL", quote_ident(cell.column)));
    else conditions.push_back(fmt::format("{} = {}", quote_ident(cell.column), placeholder));
  }
  return fmt::format("{}", fmt::join(conditions, " AND "));
}

}  // namespace

// Values are bound in the order in which their placeholders are written, and the first failing
// cell ends the build with its error. Names are quoted into the SQL, while cell values travel only
// as parameters.
Result<std::optional<EditStatement>> build_edit_statement(const EditTarget& t, const RowEdit& edit) {
  EditStatement s;
  switch (edit.kind) {
    case RowEdit::Kind::Insert: {
      std::vector<std::string> columns;
      std::vector<std::string> values;
      for (const auto& cell : edit.values) {
        // A column left out of the INSERT gets its default from the server, so such a cell needs
        // neither a name nor a parameter.
        if (cell.use_default) continue;
        columns.push_back(quote_ident(cell.column));
        PELMORA_TRY(auto placeholder, bind_cell_value(s.params, t, cell));
        values.push_back(std::move(placeholder));
      }
      // PostgreSQL has no INSERT with an empty column list, so a row made of defaults alone needs
      // this form.
      if (columns.empty()) s.sql = fmt::format("INSERT INTO {} DEFAULT VALUES RETURNING {}", t.table_sql, t.returning);
      else
        s.sql = fmt::format("INSERT INTO {} ({}) VALUES ({}) RETURNING {}", t.table_sql, fmt::join(columns, ", "),
                            fmt::join(values, ", "), t.returning);
      break;
    }
    case RowEdit::Kind::Update: {
      // Comes before the key is looked at, so an update without values succeeds even when its key
      // is empty.
      if (edit.values.empty()) return std::optional<EditStatement>{};
      std::vector<std::string> sets;
      for (const auto& cell : edit.values) {
        PELMORA_TRY(auto placeholder, bind_cell_value(s.params, t, cell));
        sets.push_back(fmt::format("{} = {}", quote_ident(cell.column), placeholder));
      }
      // Bound after the SET values in the same list: with two values and one key cell, the key is
      // $3.
      PELMORA_TRY(auto predicate, key_predicate(s.params, t, edit.key));
      s.sql = fmt::format("UPDATE {} SET {} WHERE {} RETURNING {}", t.table_sql, fmt::join(sets, ", "), predicate,
                          t.returning);
      break;
    }
    case RowEdit::Kind::Delete: {
      PELMORA_TRY(auto predicate, key_predicate(s.params, t, edit.key));
      // The constant gives one result row per deleted row, so apply_row_edit can count deletes the
      // same way as inserts and updates.
      s.sql = fmt::format("DELETE FROM {} WHERE {} RETURNING 1", t.table_sql, predicate);
      break;
    }
  }
  return std::optional<EditStatement>(std::move(s));
}

// Must run inside a transaction: a statement that matched several rows has already changed them
// when the count is checked, and only a rollback by the caller undoes that.
Task<Result<std::optional<EditRow>>> apply_row_edit(PgClient& client, const EditTarget& target, const RowEdit& edit) {
  auto built = build_edit_statement(target, edit);
  if (!built.ok()) co_return built.take_error();
  // Nothing to run counts as success, and the server isn't asked.
  if (!built.value()) co_return std::optional<EditRow>{};
  auto statement = std::move(*built.value());
  std::vector<unsigned> types(statement.params.size(), kTextOid);
  auto results = co_await client.query_typed(std::move(statement.sql), std::move(statement.params), std::move(types));
  if (!results.ok()) co_return results.take_error();
  if (auto failed = first_error(results.value()); !failed.ok()) co_return failed.take_error();
  // Points into results, which must stay alive until the row has been copied below.
  const pg_result* rows = nullptr;
  int count = 0;
  for (const auto& r : results.value()) {
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) continue;
    rows = r.get();
    count = PQntuples(r.get());
  }
  if (count == 0) co_return AppError::invalid_input(std::string(kNoMatchMessage));
  if (count > 1)
    co_return AppError::invalid_input(
        fmt::format("A change matched {} rows instead of one. Nothing was saved.", count));
  // The row of a delete holds only the constant 1, so it isn't passed on.
  if (edit.kind == RowEdit::Kind::Delete) co_return std::optional<EditRow>{};
  EditRow row;
  const int fields = PQnfields(rows);
  for (int col = 0; col < fields; ++col) {
    // NULL is tested first because PQgetvalue gives an empty string for it, which would look the
    // same as a stored empty text.
    if (PQgetisnull(rows, 0, col) != 0) row.emplace_back(std::nullopt);
    else row.emplace_back(std::string(PQgetvalue(rows, 0, col), PQgetlength(rows, 0, col)));
  }
  co_return std::optional<EditRow>(std::move(row));
}

namespace {

Task<Result<ApplyEditsResult>> apply_in_transaction(PgClient& client, const EditTarget& target,
                                                    const std::vector<RowEdit>& edits) {
  if (auto begun = co_await client.execute("BEGIN"); !begun.ok()) co_return begun.take_error();
  ApplyEditsResult out;
  const auto n = edits.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto row = co_await apply_row_edit(client, target, edits[i]);
    // The transaction is ended before the error is returned, so the connection is usable again.
    // The outcome of ROLLBACK is ignored in favour of the error that caused it.
    if (!row.ok()) {
      (void)co_await client.execute("ROLLBACK");
      AppError error = row.take_error();
      // Only server errors get the position, counted from 1: the second of three edits gives
      // "Change 2 of 3: ". The other details are copied unchanged, and errors of other kinds pass
      // through as they are.
      if (error.kind() == AppErrorKind::Database) {
        DbErrorDetails details = *error.db();
        details.message = fmt::format("Change {} of {}: {}", i + 1, n, details.message);
        co_return AppError::database(std::move(details));
      }
      co_return error;
    }
    out.rows.push_back(std::move(row).value());
  }
  // COMMIT can fail although each edit succeeded, for instance on a deferred constraint, so
  // success is reported only after it.
  if (auto committed = co_await client.execute("COMMIT"); !committed.ok()) {
    (void)co_await client.execute("ROLLBACK");
    co_return committed.take_error();
  }
  co_return out;
}

}  // namespace

Task<Result<ApplyEditsResult>> apply_edits_in_transaction(PgClient& client, const std::string& schema,
                                                          const std::string& table, const std::vector<RowEdit>& edits) {
  if (edits.empty()) co_return ApplyEditsResult{};
  // Refused before the transaction begins, so that no change of the batch is tried.
  for (const auto& e : edits)
    for (const auto* cells : {&e.key, &e.values})
      for (const auto& c : *cells)
        if (c.value && c.value->find('\0') != std::string::npos) co_return AppError::invalid_input(kNulInTextValue);
  // Read once, before BEGIN, and used for the whole batch.
  auto columns = co_await query_edit_columns(client, schema, table);
  if (!columns.ok()) co_return columns.take_error();
  if (columns.value().empty()) co_return AppError::not_found(fmt::format("table {}.{}", schema, table));
  // The callee takes target by reference, so it is awaited here, which keeps this local alive
  // until the batch has ended.
  const auto target = edit_target(schema, table, columns.value());
  co_return co_await apply_in_transaction(client, target, edits);
}

}  // namespace pelmora
