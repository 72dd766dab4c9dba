/*
 * Builds catalog queries that answer with one JSON string of SQL text, and runs the one that fits
 * the kind asked for. Types, functions and sequences each have a query builder and then share one
 * read and one not-found check; any other kind leaves early with the DDL of the table description.
 * In the templates, {} is filled here by fmt, while %s reaches the server and is filled by its own
 * format().
 */
#include "pg/catalog/object_definition.hpp"

#include <fmt/format.h>

#include "pg/catalog/catalog_json.hpp"
#include "pg/catalog/describe_table.hpp"
#include "pg/mod/quoting.hpp"

namespace pelmora {

// The CASE turns on typtype: e is an enum, d a domain, c a composite and r a range; another type,
// such as a base type, gives SQL NULL. string_agg over no rows is NULL, which %s prints as
// nothing, so an enum without labels gives AS ENUM (). Labels follow enumsortorder because ALTER
// TYPE can insert one between others.
std::string type_definition_sql(std::string_view schema, std::string_view name) {
  return fmt::format(
      "SELECT to_json(CASE t.typtype\n"
      "  WHEN 'e' THEN format('CREATE TYPE %s AS ENUM (%s);', t.oid::regtype,\n"
      "    (SELECT string_agg(quote_literal(enumlabel), ', ' ORDER BY enumsortorder) FROM pg_enum "
      "WHERE enumtypid = t.oid))\n"
      "  WHEN 'd' THEN format('CREATE DOMAIN %s AS %s%s%s;', t.oid::regtype, format_type(t.typbasetype, "
      "t.typtypmod),\n"
      "    CASE WHEN t.typnotnull THEN ' NOT NULL' ELSE '' END,\n"
      "    coalesce((SELECT string_agg(' CONSTRAINT ' || quote_ident(conname) || ' ' || pg_get_constraintdef(oid), "
      "'')\n"
      "      FROM pg_constraint WHERE contypid = t.oid), ''))\n"
      "  WHEN 'c' THEN format('CREATE TYPE %s AS (%s);', t.oid::regtype,\n"
      "    (SELECT string_agg(quote_ident(a.attname) || ' ' || format_type(a.atttypid, a.atttypmod), ', ' ORDER BY "
      "a.attnum)\n"
      "      FROM pg_attribute a WHERE a.attrelid = t.typrelid AND a.attnum > 0 AND NOT a.attisdropped))\n"
      "  WHEN 'r' THEN format('CREATE TYPE %s AS RANGE (subtype = %s);', t.oid::regtype,\n"
      "    (SELECT format_type(rngsubtype, NULL) FROM pg_range WHERE rngtypid = t.oid))\n"
      "  END)\n"
      "FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace\n"
      "WHERE n.nspname = {} AND t.typname = {}",
      dollar_quote(schema), dollar_quote(name));
}

// pg_get_functiondef raises an error for an aggregate, so those are answered with a comment line
// such as -- aggregate total(integer).
std::string function_definition_sql(std::int64_t oid) {
  return fmt::format(
      "SELECT to_json(CASE WHEN p.prokind = 'a' THEN\n"
      "  '-- aggregate ' || p.oid::regprocedure::text\n"
      "  ELSE pg_get_functiondef(p.oid) END)\n"
      "FROM pg_proc p WHERE p.oid = {}",
      oid);
}

std::string sequence_definition_sql(std::string_view schema, std::string_view name) {
  // The same text is used twice, as the name printed by format() and as the operand of ::regclass.
  // A name that does not exist makes that cast raise a server error instead of giving no row.
  const auto quoted = dollar_quote(qualified_name(schema, name));
  return fmt::format(
      "SELECT to_json(format('CREATE SEQUENCE %s AS %s INCREMENT BY %s MINVALUE %s MAXVALUE %s START WITH %s "
      "CACHE %s%s;',\n"
      "  {}, format_type(s.seqtypid, NULL), s.seqincrement, s.seqmin, s.seqmax, s.seqstart, s.seqcache,\n"
      "  CASE WHEN s.seqcycle THEN ' CYCLE' ELSE '' END))\n"
      "FROM pg_sequence s WHERE s.seqrelid = {}::regclass",
      quoted, quoted);
}

Task<Result<std::string>> object_definition_catalog(PgClient& client, std::string schema, std::string name,
                                                    std::string kind, std::optional<std::int64_t> function_oid) {
  std::string sql;
  if (kind == "type") {
    sql = type_definition_sql(schema, name);
  } else if (kind == "function") {
    if (!function_oid) co_return AppError::invalid_input("function oid missing");
    sql = function_definition_sql(*function_oid);
  } else if (kind == "sequence") {
    sql = sequence_definition_sql(schema, name);
  } else {
    // This branch returns on both paths, so moving schema and name out cannot empty them for the
    // not-found text below.
    auto info = co_await describe_table_catalog(client, std::move(schema), std::move(name));
    if (!info.ok()) co_return info.take_error();
    co_return std::move(info.value().ddl);
  }
  auto answer = co_await query_catalog_json<std::string>(client, std::move(sql), &catalog_read::read_text);
  if (!answer.ok()) co_return answer.take_error();
  if (!answer.value()) co_return AppError::not_found(fmt::format("{} {}.{}", kind, schema, name));
  co_return std::move(*answer.value());
}

}  // namespace pelmora
