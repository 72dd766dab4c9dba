/*
 * Builds one catalog query that describes a relation as a single JSON object, then completes the
 * decoded record locally. The query text comes from describe_table_sql, with key_names supplying
 * the subqueries for constraint columns. After read_table_info has decoded the answer,
 * choose_row_key and build_table_ddl work from that record alone, so one round trip is enough. The
 * JSON keys in the SQL are a contract with the reader and have to change together with it.
 */
#include "pg/catalog/describe_table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pg/catalog/catalog_json.hpp"
#include "pg/catalog/table_ddl.hpp"
#include "pg/mod/quoting.hpp"

namespace pelmora {

namespace {

// The names of a key array's columns in key order; null for a null or empty array.
std::string key_names(std::string_view keys, std::string_view relation) {
  // WITH ORDINALITY numbers the array entries, because a join by itself promises no order. A key
  // array {3,1} thus yields the name of column 3 first and column 1 second. Both parameters are
  // SQL expressions pasted in as they are, such as con.conkey, so they must refer to aliases of
  // the surrounding query.
  return fmt::format(
      "(SELECT json_agg(a.attname ORDER BY k.o) FROM unnest({}) WITH ORDINALITY k(n, o) "
      "JOIN pg_attribute a ON a.attrelid = {} AND a.attnum = k.n)",
      keys, relation);
}

}  // namespace

// The CTE `t` holds the one matching relation and the final SELECT reads from it, so an unknown
// name gives no row at all, not an object full of nulls. Lists fall back to '[]' through coalesce,
// while single values such as 'stats' may be null. A negative reltuples means the count is unknown
// and is sent as null. An expression in pg_attrdef appears under 'default' or 'generated', never
// both, depending on attgenerated.
std::string describe_table_sql(std::string_view schema, std::string_view table) {
  // Braces in this text are fmt placeholders, so a literal brace would have to be doubled. Trigger
  // properties are bits of tgtype: 7 is 4+2+1, a BEFORE INSERT row trigger, and 29 is 16+8+4+1, an
  // AFTER row trigger for insert, delete and update. Index columns split at indnkeyatts: with 2
  // key columns out of 3, 'columns' takes 1 and 2 and 'include' takes 3; when both counts are
  // equal the second series is empty.
  return fmt::format(
      R"(WITH t AS (
  SELECT c.oid, c.relkind, c.reltuples, c.relname, n.nspname
  FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
  WHERE n.nspname = {schema} AND c.relname = {table}
)
SELECT json_build_object(
  'schema', t.nspname, 'name', t.relname, 'kind', t.relkind,
  'rowEstimate', CASE WHEN t.reltuples < 0 THEN NULL ELSE t.reltuples::bigint END,
  'sizeBytes', pg_total_relation_size(t.oid),
  'comment', obj_description(t.oid, 'pg_class'),
  'columns', (SELECT coalesce(json_agg(json_build_object(
      'name', a.attname, 'position', a.attnum,
      'typeName', format_type(a.atttypid, a.atttypmod),
      'typeOid', a.atttypid::int8,
      'category', ty.typcategory, 'nullable', NOT a.attnotnull,
      'default', CASE WHEN a.attgenerated = '' THEN pg_get_expr(d.adbin, d.adrelid) END,
      'identity', nullif(a.attidentity, ''),
      'generated', CASE WHEN a.attgenerated <> '' THEN pg_get_expr(d.adbin, d.adrelid) END,
      'comment', col_description(a.attrelid, a.attnum),
      'enumValues', CASE WHEN ty.typtype = 'e' THEN
        (SELECT json_agg(e.enumlabel ORDER BY e.enumsortorder) FROM pg_enum e WHERE e.enumtypid = ty.oid) END
    ) ORDER BY a.attnum), '[]')
    FROM pg_attribute a
    JOIN pg_type ty ON ty.oid = a.atttypid
    LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
    WHERE a.attrelid = t.oid AND a.attnum > 0 AND NOT a.attisdropped),
  'constraints', (SELECT coalesce(json_agg(json_build_object(
      'name', con.conname, 'kind', con.contype,
      'definition', pg_get_constraintdef(con.oid, true),
      'columns', {con_cols},
      'refSchema', rn.nspname, 'refTable', rc.relname,
      'refColumns', {con_refs}
    ) ORDER BY con.contype, con.conname), '[]')
    FROM pg_constraint con
    LEFT JOIN pg_class rc ON rc.oid = con.confrelid
    LEFT JOIN pg_namespace rn ON rn.oid = rc.relnamespace
    WHERE con.conrelid = t.oid AND con.contype <> 'n'),
  'referencedBy', (SELECT coalesce(json_agg(json_build_object(
      'name', con.conname, 'schema', sn.nspname, 'table', sc.relname,
      'columns', {in_cols},
      'refColumns', {in_refs}
    ) ORDER BY sn.nspname, sc.relname, con.conname), '[]')
    FROM pg_constraint con
    JOIN pg_class sc ON sc.oid = con.conrelid
    JOIN pg_namespace sn ON sn.oid = sc.relnamespace
    WHERE con.confrelid = t.oid AND con.contype = 'f'),
  'indexes', (SELECT coalesce(json_agg(json_build_object(
      'name', ic.relname, 'method', am.amname,
      'definition', pg_get_indexdef(i.indexrelid),
      'unique', i.indisunique, 'primary', i.indisprimary,
      'sizeBytes', pg_relation_size(i.indexrelid),
      'scans', s.idx_scan,
      'columns', (SELECT json_agg(pg_get_indexdef(i.indexrelid, k, true) ORDER BY k)
        FROM generate_series(1, i.indnkeyatts) k),
      'constraint', (SELECT pc.conname FROM pg_constraint pc
        WHERE pc.conindid = i.indexrelid AND pc.conrelid = t.oid LIMIT 1),
      'valid', i.indisvalid,
      'partial', i.indpred IS NOT NULL,
      'predicate', pg_get_expr(i.indpred, i.indrelid, true),
      'expression', i.indexprs IS NOT NULL,
      'include', (SELECT coalesce(json_agg(pg_get_indexdef(i.indexrelid, k, true) ORDER BY k), '[]')
        FROM generate_series(i.indnkeyatts + 1, i.indnatts) k)
    ) ORDER BY i.indisprimary DESC, ic.relname), '[]')
    FROM pg_index i
    JOIN pg_class ic ON ic.oid = i.indexrelid
    JOIN pg_am am ON am.oid = ic.relam
    LEFT JOIN pg_stat_all_indexes s ON s.indexrelid = i.indexrelid
    WHERE i.indrelid = t.oid),
  'triggers', (SELECT coalesce(json_agg(json_build_object(
      'name', tg.tgname,
      'definition', pg_get_triggerdef(tg.oid, true),
      'enabled', tg.tgenabled <> 'D', 'enabledState', tg.tgenabled::text,
      'timing', CASE WHEN tg.tgtype & 64 <> 0 THEN 'INSTEAD OF'
        WHEN tg.tgtype & 2 <> 0 THEN 'BEFORE' ELSE 'AFTER' END,
      'events', array_to_json(array_remove(ARRAY[
        CASE WHEN tg.tgtype & 4 <> 0 THEN 'INSERT' END,
        CASE WHEN tg.tgtype & 8 <> 0 THEN 'DELETE' END,
        CASE WHEN tg.tgtype & 16 <> 0 THEN 'UPDATE' END,
        CASE WHEN tg.tgtype & 32 <> 0 THEN 'TRUNCATE' END], NULL)),
      'level', CASE WHEN tg.tgtype & 1 <> 0 THEN 'row' ELSE 'statement' END,
      'function', tg.tgfoid::regprocedure::text
    ) ORDER BY tg.tgname), '[]')
    FROM pg_trigger tg WHERE tg.tgrelid = t.oid AND NOT tg.tgisinternal),
  'viewDefinition', CASE WHEN t.relkind IN ('v', 'm') THEN pg_get_viewdef(t.oid, true) END,
  'stats', (SELECT json_build_object(
      'seqScans', st.seq_scan, 'idxScans', st.idx_scan,
      'liveRows', st.n_live_tup, 'deadRows', st.n_dead_tup,
      'lastVacuum', greatest(st.last_vacuum, st.last_autovacuum),
      'lastAnalyze', greatest(st.last_analyze, st.last_autoanalyze))
    FROM pg_stat_all_tables st WHERE st.relid = t.oid)
)
FROM t)",
      fmt::arg("schema", dollar_quote(schema)), fmt::arg("table", dollar_quote(table)),
      fmt::arg("con_cols", key_names("con.conkey", "con.conrelid")),
      fmt::arg("con_refs", key_names("con.confkey", "con.confrelid")),
      fmt::arg("in_cols", key_names("con.conkey", "con.conrelid")),
      fmt::arg("in_refs", key_names("con.confkey", "con.confrelid")));
}

std::vector<std::string> choose_row_key(const TableInfo& info) {
  if (info.kind != "r" && info.kind != "p") return {};
  auto usable = [&](const ConstraintInfo& c) {
    // The columns are null when key_names found nothing to aggregate. An empty list is refused
    // too, since all_of would accept it and return a key without columns.
    if (!c.columns || c.columns->empty()) return false;
    return std::all_of(c.columns->begin(), c.columns->end(), [&](const std::string& name) {
      // Every key column must be known and NOT NULL. A plain unique constraint admits several rows
      // with NULL, so a nullable column could not single out one row.
      return std::any_of(info.columns.begin(), info.columns.end(),
                         [&](const ColumnInfo& col) { return col.name == name && !col.nullable; });
    });
  };
  // Going through the kinds in the outer loop lets a primary key win wherever it stands in the
  // list. Among unique constraints the first usable one wins: if a_key covers a nullable email and
  // b_key a NOT NULL code, the result is code. Unique indexes that back no constraint are not
  // considered.
  for (const char* kind : {"p", "u"})
    for (const auto& c : info.constraints)
      if (c.kind == kind && usable(c)) return *c.columns;
  return {};
}

Task<Result<TableInfo>> describe_table_catalog(PgClient& client, std::string schema, std::string table) {
  // Only views of the names go into the SQL builder, so both strings are still intact for the
  // not-found message below.
  auto answer = co_await query_catalog_json<TableInfo>(client, describe_table_sql(schema, table), &read_table_info);
  if (!answer.ok()) co_return answer.take_error();
  // An absent answer means the query gave no row, which happens when the schema holds no relation
  // of this name.
  if (!answer.value()) co_return AppError::not_found(fmt::format("table {}.{}", schema, table));
  TableInfo info = std::move(*answer.value());
  // The reader supplies the catalog data; the row key and the DDL are derived from it here and
  // need no further query.
  info.row_key = choose_row_key(info);
  info.ddl = build_table_ddl(info);
  co_return info;
}

}  // namespace pelmora
