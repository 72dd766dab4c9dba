/*
 * Holds plain value records that nest under TableInfo, with the functions that write them as JSON
 * and read them back. They own their data and keep no link to a connection. An optional field
 * keeps a missing value apart from zero, an empty text or an empty list, and is written as null.
 */
#pragma once
// The description of one relation: identity, size, columns, constraints, incoming keys, indexes,
// triggers, view text, statistics, the row key of the row editor and the DDL text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/read.hpp"

namespace pelmora {

// The initial values serve records built in code; read_column_info overwrites nullable from a
// required member.
struct ColumnInfo {
  std::string name;
  std::int32_t position = 0;
  std::string type_name;
  std::int64_t type_oid = 0;
  std::string category;
  bool nullable = true;
  std::optional<std::string> default_expr;
  std::optional<std::string> identity;
  std::optional<std::string> generated;
  std::optional<std::string> comment;
  std::optional<std::vector<std::string>> enum_values;
};

struct ConstraintInfo {
  std::string name;
  std::string kind;
  std::string definition;
  std::optional<std::vector<std::string>> columns;
  std::optional<std::string> ref_schema;
  std::optional<std::string> ref_table;
  std::optional<std::vector<std::string>> ref_columns;
};

// read_incoming_key fills this by position, and the first three fields are all strings, so a new
// order here must be repeated there.
struct IncomingKey {
  std::string name;
  std::string schema;
  std::string table;
  std::vector<std::string> columns;
  std::vector<std::string> ref_columns;
};

// valid starts true, the same value the reader uses when the member is absent; keep the two in
// step, so that a record built in code and one read from sparse JSON agree.
struct IndexInfo {
  std::string name;
  std::string method;
  std::string definition;
  bool unique = false;
  bool primary = false;
  std::optional<std::int64_t> size_bytes;
  std::optional<std::int64_t> scans;
  std::vector<std::string> columns;
  std::optional<std::string> constraint;
  bool valid = true;
  bool partial = false;
  std::optional<std::string> predicate;
  bool expression = false;
  std::vector<std::string> include;
};

// The fields after enabled are not optional: when the catalog gives none they are empty, and they
// are written as empty texts or [] and not as null.
struct TriggerInfo {
  std::string name;
  std::string definition;
  bool enabled = true;
  std::string enabled_state;
  std::string timing;
  std::vector<std::string> events;
  std::string level;
  std::string function;
};

// Also filled by position. A counter of 0 is a real count, while none means no figure was given;
// the two last_ fields stay text and are not parsed.
struct TableStats {
  std::optional<std::int64_t> seq_scans;
  std::optional<std::int64_t> idx_scans;
  std::optional<std::int64_t> live_rows;
  std::optional<std::int64_t> dead_rows;
  std::optional<std::string> last_vacuum;
  std::optional<std::string> last_analyze;
};

// stats can be missing as a whole, apart from its own optional members.
struct TableInfo {
  std::string schema;
  std::string name;
  std::string kind;
  std::optional<std::int64_t> row_estimate;
  std::optional<std::int64_t> size_bytes;
  std::optional<std::string> comment;
  std::vector<ColumnInfo> columns;
  std::vector<ConstraintInfo> constraints;
  std::vector<IncomingKey> referenced_by;
  std::vector<IndexInfo> indexes;
  std::vector<TriggerInfo> triggers;
  std::optional<std::string> view_definition;
  std::optional<TableStats> stats;
  std::vector<std::string> row_key;
  std::string ddl;
};

// These overloads are found through the argument's namespace when a record, or a vector of
// records, is assigned to a Json, so they belong in pelmora.
void to_json(json::Json& j, const ColumnInfo& v);
void to_json(json::Json& j, const ConstraintInfo& v);
void to_json(json::Json& j, const IncomingKey& v);
void to_json(json::Json& j, const IndexInfo& v);
void to_json(json::Json& j, const TriggerInfo& v);
void to_json(json::Json& j, const TableStats& v);
void to_json(json::Json& j, const TableInfo& v);

// Readers of the catalog's JSON; each throws json::ReadError with the reader's message.
ColumnInfo read_column_info(const json::Json& v);
ConstraintInfo read_constraint_info(const json::Json& v);
IncomingKey read_incoming_key(const json::Json& v);
IndexInfo read_index_info(const json::Json& v);
TriggerInfo read_trigger_info(const json::Json& v);
TableStats read_table_stats(const json::Json& v);
TableInfo read_table_info(const json::Json& v);

}  // namespace pelmora
