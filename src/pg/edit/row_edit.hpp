#pragma once
// Row edits of a table tab: the records the page sends, and turning one edit into one INSERT, UPDATE or
// DELETE that must touch exactly one row.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "json/read.hpp"
#include "pg/catalog/result_column.hpp"
#include "pg/connect/pg_client.hpp"

namespace pelmora {

struct CellValue {
  std::string column;
  std::optional<std::string> value;
  bool use_default = false;
};

struct RowEdit {
  enum class Kind { Update, Insert, Delete };
  Kind kind = Kind::Update;
  std::vector<CellValue> key;
  std::vector<CellValue> values;
};

CellValue read_json(const json::Json& v, Tag<CellValue>);
RowEdit read_json(const json::Json& v, Tag<RowEdit>);
std::vector<RowEdit> read_json(const json::Json& v, Tag<std::vector<RowEdit>>);

using EditRow = std::vector<std::optional<std::string>>;

struct ApplyEditsResult {
  std::vector<std::optional<EditRow>> rows;
};
void to_json(json::Json& j, const ApplyEditsResult& v);

// A column of the edited table: its name and the type its parameters are cast to. The cast type is the
// column's type without any modifier, written as its schema-qualified catalog name (pg_catalog."varchar",
// pg_catalog.bpchar, pg_catalog."bit", pg_catalog._int4): an explicit cast to character varying(20)
// would cut a longer value silently, and the SQL spellings "character" and "bit" even mean a length of
// one. The catalog name carries no length, so the column's own assignment checks the value and refuses
// one that is too long (SQLSTATE 22001) instead of storing it shortened.
struct EditColumn {
  std::string name;
  std::string cast_type;
};
std::string edit_columns_sql(std::string_view schema, std::string_view table);
// Empty when the relation does not exist or has no columns.
Task<Result<std::vector<EditColumn>>> query_edit_columns(PgClient& client, std::string schema, std::string table);

// What every edit of one command shares: the quoted table name, the RETURNING list and the types that
// each parameter is cast to.
struct EditTarget {
  std::string table_sql;
  std::string returning;
  std::map<std::string, std::string> column_types;
};
EditTarget edit_target(std::string_view schema, std::string_view table, const std::vector<EditColumn>& columns);

// The statement and its parameters for one edit; none for an update without values.
struct EditStatement {
  std::string sql;
  std::vector<std::optional<std::string>> params;
};
Result<std::optional<EditStatement>> build_edit_statement(const EditTarget& target, const RowEdit& edit);

// Runs one edit on the connection; the row as stored for an insert or update, none otherwise.
Task<Result<std::optional<EditRow>>> apply_row_edit(PgClient& client, const EditTarget& target, const RowEdit& edit);

// Every edit in one transaction, rolled back whole on the first failure ("Change {} of {}: " before a
// server message); an edit list that is empty does nothing.
Task<Result<ApplyEditsResult>> apply_edits_in_transaction(PgClient& client, const std::string& schema,
                                                          const std::string& table, const std::vector<RowEdit>& edits);

inline constexpr std::string_view kNoKeyMessage =
    "This table has no primary or unique key, so its rows can't be told apart for editing.";
inline constexpr std::string_view kNoMatchMessage =
    "A row being changed no longer matches its key (it was changed or deleted meanwhile). Nothing was saved; "
    "refresh and try again.";
inline constexpr std::string_view kReadOnlyMessage =
    "This connection is read-only. Edit the connection to allow changes.";

}  // namespace pelmora
