/*
 * Converts the description of a relation to JSON and back, with one writer and one reader for each
 * record type. The writers emit every member, an empty optional as null; the readers insist on the
 * required members and give the others a fallback when they are null or absent. read_table_info is
 * the top of the reading side and hands each nested list to the reader of its element type. An
 * index passed to RecordFields is a place in the name list above it, so a name inserted in the
 * middle shifts the indexes after it.
 */
#include "pg/catalog/table_info.hpp"

#include "pg/catalog/record_fields.hpp"

namespace pelmora {

using json::Json;

void to_json(Json& j, const ColumnInfo& v) {
  j = Json::object();
  j["name"] = v.name;
  j["position"] = v.position;
  j["typeName"] = v.type_name;
  j["typeOid"] = v.type_oid;
  j["category"] = v.category;
  j["nullable"] = v.nullable;
  j["default"] = or_null(v.default_expr);
  j["identity"] = or_null(v.identity);
  j["generated"] = or_null(v.generated);
  j["comment"] = or_null(v.comment);
  // No list is written as null and an empty list as [], and opt_texts keeps that difference when
  // reading.
  j["enumValues"] = or_null(v.enum_values);
}

void to_json(Json& j, const ConstraintInfo& v) {
  j = Json::object();
  j["name"] = v.name;
  j["kind"] = v.kind;
  j["definition"] = v.definition;
  j["columns"] = or_null(v.columns);
  j["refSchema"] = or_null(v.ref_schema);
  j["refTable"] = or_null(v.ref_table);
  j["refColumns"] = or_null(v.ref_columns);
}

void to_json(Json& j, const IncomingKey& v) {
  j = Json::object();
  j["name"] = v.name;
  j["schema"] = v.schema;
  j["table"] = v.table;
  j["columns"] = v.columns;
  j["refColumns"] = v.ref_columns;
}

void to_json(Json& j, const IndexInfo& v) {
  j = Json::object();
  j["name"] = v.name;
  j["method"] = v.method;
  j["definition"] = v.definition;
  j["unique"] = v.unique;
  j["primary"] = v.primary;
  j["sizeBytes"] = or_null(v.size_bytes);
  j["scans"] = or_null(v.scans);
  j["columns"] = v.columns;
  j["constraint"] = or_null(v.constraint);
  j["valid"] = v.valid;
  j["partial"] = v.partial;
  j["predicate"] = or_null(v.predicate);
  j["expression"] = v.expression;
  j["include"] = v.include;
}

void to_json(Json& j, const TriggerInfo& v) {
  j = Json::object();
  j["name"] = v.name;
  j["definition"] = v.definition;
  j["enabled"] = v.enabled;
  j["enabledState"] = v.enabled_state;
  j["timing"] = v.timing;
  j["events"] = v.events;
  j["level"] = v.level;
  j["function"] = v.function;
}

void to_json(Json& j, const TableStats& v) {
  j = Json::object();
  j["seqScans"] = or_null(v.seq_scans);
  j["idxScans"] = or_null(v.idx_scans);
  j["liveRows"] = or_null(v.live_rows);
  j["deadRows"] = or_null(v.dead_rows);
  j["lastVacuum"] = or_null(v.last_vacuum);
  j["lastAnalyze"] = or_null(v.last_analyze);
}

void to_json(Json& j, const TableInfo& v) {
  j = Json::object();
  j["schema"] = v.schema;
  j["name"] = v.name;
  j["kind"] = v.kind;
  j["rowEstimate"] = or_null(v.row_estimate);
  j["sizeBytes"] = or_null(v.size_bytes);
  j["comment"] = or_null(v.comment);
  // The five lists are written through the element overloads above. An empty one becomes [], which
  // matters because the reader rejects null for them.
  j["columns"] = v.columns;
  j["constraints"] = v.constraints;
  j["referencedBy"] = v.referenced_by;
  j["indexes"] = v.indexes;
  j["triggers"] = v.triggers;
  j["viewDefinition"] = or_null(v.view_definition);
  j["stats"] = v.stats ? Json(*v.stats) : Json(nullptr);
  j["rowKey"] = v.row_key;
  j["ddl"] = v.ddl;
}

ColumnInfo read_column_info(const Json& v) {
  RecordFields f(v, "ColumnInfo",
                 {"name", "position", "typeName", "typeOid", "category", "nullable", "default", "identity", "generated",
                  "comment", "enumValues"});
  ColumnInfo c;
  c.name = f.text(0);
  c.position = f.i32(1);
  c.type_name = f.text(2);
  // Read as 64 bits, because an oid is an unsigned 32-bit number: 3000000000 would not fit an
  // int32.
  c.type_oid = f.i64(3);
  c.category = f.text(4);
  c.nullable = f.flag(5);
  c.default_expr = f.opt_text(6);
  c.identity = f.opt_text(7);
  c.generated = f.opt_text(8);
  c.comment = f.opt_text(9);
  c.enum_values = f.opt_texts(10);
  return c;
}

ConstraintInfo read_constraint_info(const Json& v) {
  RecordFields f(v, "ConstraintInfo", {"name", "kind", "definition", "columns", "refSchema", "refTable", "refColumns"});
  ConstraintInfo c;
  c.name = f.text(0);
  c.kind = f.text(1);
  c.definition = f.text(2);
  // The last four members may be absent, so name, kind and definition alone are enough, as an
  // object or as a three-element array.
  c.columns = f.opt_texts(3);
  c.ref_schema = f.opt_text(4);
  c.ref_table = f.opt_text(5);
  c.ref_columns = f.opt_texts(6);
  return c;
}

IncomingKey read_incoming_key(const Json& v) {
  RecordFields f(v, "IncomingKey", {"name", "schema", "table", "columns", "refColumns"});
  return IncomingKey{f.text(0), f.text(1), f.text(2), f.texts(3), f.texts(4)};
}

IndexInfo read_index_info(const Json& v) {
  RecordFields f(v, "IndexInfo",
                 {"name", "method", "definition", "unique", "primary", "sizeBytes", "scans", "columns", "constraint",
                  "valid", "partial", "predicate", "expression", "include"});
  IndexInfo i;
  i.name = f.text(0);
  i.method = f.text(1);
  i.definition = f.text(2);
  i.unique = f.flag(3);
  i.primary = f.flag(4);
  i.size_bytes = f.opt_i64(5);
  i.scans = f.opt_i64(6);
  i.columns = f.texts(7);
  i.constraint = f.opt_text(8);
  // An index record that says nothing about validity counts as valid, while partial and expression
  // fall back to false. Members 9 to 13 may all be missing: a nine-element array still reads, with
  // no predicate and an empty include list.
  i.valid = f.flag_or(9, true);
  i.partial = f.flag_or(10, false);
  i.predicate = f.opt_text(11);
  i.expression = f.flag_or(12, false);
  i.include = f.texts_or_empty(13);
  return i;
}

TriggerInfo read_trigger_info(const Json& v) {
  RecordFields f(v, "TriggerInfo",
                 {"name", "definition", "enabled", "enabledState", "timing", "events", "level", "function"});
  TriggerInfo t;
  t.name = f.text(0);
  t.definition = f.text(1);
  t.enabled = f.flag(2);
  // From here on, null or absence reads as an empty text or list, so callers cannot tell a missing
  // timing from an empty one.
  t.enabled_state = f.text_or_empty(3);
  t.timing = f.text_or_empty(4);
  t.events = f.texts_or_empty(5);
  t.level = f.text_or_empty(6);
  t.function = f.text_or_empty(7);
  return t;
}

TableStats read_table_stats(const Json& v) {
  RecordFields f(v, "TableStats", {"seqScans", "idxScans", "liveRows", "deadRows", "lastVacuum", "lastAnalyze"});
  // All six members are optional, so an empty object gives statistics with nothing set, which is
  // not the same as a TableInfo without stats.
  return TableStats{f.opt_i64(0), f.opt_i64(1), f.opt_i64(2), f.opt_i64(3), f.opt_text(4), f.opt_text(5)};
}

TableInfo read_table_info(const Json& v) {
  RecordFields f(v, "TableInfo",
                 {"schema", "name", "kind", "rowEstimate", "sizeBytes", "comment", "columns", "constraints",
                  "referencedBy", "indexes", "triggers", "viewDefinition", "stats", "rowKey", "ddl"});
  TableInfo t;
  t.schema = f.text(0);
  t.name = f.text(1);
  t.kind = f.text(2);
  t.row_estimate = f.opt_i64(3);
  t.size_bytes = f.opt_i64(4);
  t.comment = f.opt_text(5);
  t.columns = f.list(6, &read_column_info);
  t.constraints = f.list(7, &read_constraint_info);
  t.referenced_by = f.list(8, &read_incoming_key);
  t.indexes = f.list(9, &read_index_info);
  t.triggers = f.list(10, &read_trigger_info);
  t.view_definition = f.opt_text(11);
  // Null and absence both leave stats unset; any other value must read as a stats record or the
  // whole read fails.
  if (const auto* s = f.get(12); s != nullptr && !s->is_null()) t.stats = read_table_stats(*s);
  // Row key and DDL may be missing and are then empty, so an array that stops after the triggers,
  // at eleven elements, is accepted.
  t.row_key = f.texts_or_empty(13);
  t.ddl = f.text_or_empty(14);
  return t;
}

}  // namespace pelmora
