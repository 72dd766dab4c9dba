/*
 * Turns type OIDs and server type names into display names. described_columns reads each column's
 * OID, tries the built-in table first and passes a hit through sql_type_name. OIDs the table lacks
 * are gathered and looked up in pg_type with one query, and a second pass over the columns fills
 * in the names still empty. Both lookup tables are constant, so no state is kept between calls.
 */
#include "pg/run/type_names.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace pelmora {

namespace {

// The view returned points at string literals in the static table, so it stays valid after `name`
// is gone.
std::optional<std::string_view> standard_name(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kNames{{
      {"int2", "smallint"},
      {"int4", "integer"},
      {"int8", "bigint"},
      {"bool", "boolean"},
      {"float4", "real"},
      {"float8", "double precision"},
      {"bpchar", "character"},
      {"varchar", "character varying"},
      {"time", "time without time zone"},
      {"timetz", "time with time zone"},
      {"timestamp", "timestamp without time zone"},
      {"timestamptz", "timestamp with time zone"},
  }};
  for (const auto& [from, to] : kNames)
    if (from == name) return to;
  return std::nullopt;
}

// OIDs fixed in the server's own catalog, the same on every server.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 58> kBuiltin{{
    {16, "bool"},       {17, "bytea"},         {18, "char"},           {19, "name"},         {20, "int8"},
    {21, "int2"},       {23, "int4"},          {24, "regproc"},        {25, "text"},         {26, "oid"},
    {28, "xid"},        {114, "json"},         {142, "xml"},           {199, "_json"},       {650, "cidr"},
    {700, "float4"},    {701, "float8"},       {705, "unknown"},       {790, "money"},       {829, "macaddr"},
    {869, "inet"},      {1000, "_bool"},       {1001, "_bytea"},       {1003, "_name"},      {1005, "_int2"},
    {1007, "_int4"},    {1009, "_text"},       {1014, "_bpchar"},      {1015, "_varchar"},   {1016, "_int8"},
    {1021, "_float4"},  {1022, "_float8"},     {1028, "_oid"},         {1042, "bpchar"},     {1043, "varchar"},
    {1082, "date"},     {1083, "time"},        {1114, "timestamp"},    {1115, "_timestamp"}, {1182, "_date"},
    {1183, "_time"},    {1184, "timestamptz"}, {1185, "_timestamptz"}, {1186, "interval"},   {1187, "_interval"},
    {1231, "_numeric"}, {1266, "timetz"},      {1270, "_timetz"},      {1560, "bit"},        {1562, "varbit"},
    {1700, "numeric"},  {2249, "record"},      {2278, "void"},         {2950, "uuid"},       {2951, "_uuid"},
    {3220, "pg_lsn"},   {3802, "jsonb"},       {3807, "_jsonb"},
}};

}  // namespace

std::string sql_type_name(std::string_view name) {
  // A leading underscore marks an array type; a lone "_" has no element name and passes through
  // unchanged.
  if (name.size() > 1 && name.front() == '_') {
    const auto element = name.substr(1);
    // These two keep their short name as elements: "_timetz" gives "timetz[]", while
    // "_timestamptz" gives "timestamp with time zone[]".
    const bool keep = element == "time" || element == "timetz";
    const auto standard = keep ? std::nullopt : standard_name(element);
    return fmt::format("{}[]", standard ? *standard : element);
  }
  if (auto standard = standard_name(name)) return std::string(*standard);
  return std::string(name);
}

std::optional<std::string_view> builtin_type_name(std::uint32_t oid) {
  for (const auto& [id, name] : kBuiltin)
    if (id == oid) return name;
  return std::nullopt;
}

// All reads of `description` happen before the query is awaited; after that only the gathered
// columns and OIDs are used.
Task<std::vector<ResultColumn>> described_columns(PgClient& client, const pg_result* description) {
  std::vector<ResultColumn> columns;
  std::vector<std::uint32_t> unknown;
  const int n = PQnfields(description);
  for (int i = 0; i < n; ++i) {
    ResultColumn c;
    c.name = PQfname(description, i);
    c.type_oid = PQftype(description, i);
    // A type_name left empty marks the column for the second pass. An OID shared by several
    // columns is queued once: OIDs 16, 90000, 90000 leave only 90000 in `unknown`.
    if (auto name = builtin_type_name(c.type_oid)) c.type_name = sql_type_name(*name);
    else if (std::find(unknown.begin(), unknown.end(), c.type_oid) == unknown.end()) unknown.push_back(c.type_oid);
    columns.push_back(std::move(c));
  }
  if (unknown.empty()) co_return columns;
  std::map<std::uint32_t, std::string> names;
  // The list holds only integers, so it needs no quoting, and the early return above ensures that
  // IN () is never sent empty.
  auto answer = co_await client.simple_query(fmt::format(
      "SELECT oid::pg_catalog.int8, typname FROM pg_catalog.pg_type WHERE oid IN ({})", fmt::join(unknown, ", ")));
  // A failed query is not reported to the caller: `names` stays empty and the columns concerned
  // become "unknown".
  if (answer.ok()) {
    for (const auto& r : answer.value()) {
      if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQnfields(r.get()) != 2) continue;
      for (int row = 0; row < PQntuples(r.get()); ++row)
        names[static_cast<std::uint32_t>(std::stoul(PQgetvalue(r.get(), row, 0)))] = PQgetvalue(r.get(), row, 1);
    }
  }
  for (auto& c : columns) {
    if (!c.type_name.empty()) continue;
    auto it = names.find(c.type_oid);
    // Names from the server get the same spelling rules, so a looked-up "_mood" shows as "mood[]".
    c.type_name = it != names.end() ? sql_type_name(it->second) : "unknown";
  }
  co_return columns;
}

}  // namespace pelmora
