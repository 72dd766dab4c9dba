#pragma once
// The tables of one schema with their columns and key markers, and the foreign keys declared on them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "json/read.hpp"
#include "pg/connect/pg_client.hpp"

namespace pelmora {

struct DiagramColumn {
  std::string name;
  std::string type;
  bool not_null = false;
  bool pk = false;
  bool fk = false;
};

struct DiagramTable {
  std::string name;
  std::string kind;
  std::optional<std::int64_t> row_estimate;
  std::vector<DiagramColumn> columns;
};

struct DiagramForeignKey {
  std::string name;
  std::string table;
  std::vector<std::string> columns;
  std::string ref_schema;
  std::string ref_table;
  std::vector<std::string> ref_columns;
};

struct SchemaDiagram {
  std::vector<DiagramTable> tables;
  std::vector<DiagramForeignKey> foreign_keys;
};

void to_json(json::Json& j, const DiagramColumn& v);
void to_json(json::Json& j, const DiagramTable& v);
void to_json(json::Json& j, const DiagramForeignKey& v);
void to_json(json::Json& j, const SchemaDiagram& v);

std::string schema_diagram_sql(std::string_view schema);
// NotFound "schema {}" when the schema does not exist.
Task<Result<SchemaDiagram>> schema_diagram_catalog(PgClient& client, std::string schema);

}  // namespace pelmora
