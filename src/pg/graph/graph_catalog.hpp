#pragma once
// The graphs a database holds: Apache AGE graphs with their labels and SQL/PGQ property graphs with
// their elements, and whether pgvector is installed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "json/read.hpp"
#include "pg/connect/pg_client.hpp"

namespace pelmora {

struct GraphProbe {
  bool age = false;
  bool vector = false;
  bool pgq = false;
};

struct GraphLabel {
  std::string name;
  std::string kind;
  std::optional<std::int64_t> row_estimate;
};

struct GraphInfo {
  std::string name;
  std::string namespace_name;
  std::vector<GraphLabel> labels;
};

struct PropertyGraphInfo {
  std::string name;
  std::string schema;
  std::vector<std::string> elements;
};

struct GraphCatalog {
  bool age = false;
  bool vector = false;
  std::vector<GraphInfo> graphs;
  std::vector<PropertyGraphInfo> property_graphs;
};

void to_json(json::Json& j, const GraphLabel& v);
void to_json(json::Json& j, const GraphInfo& v);
void to_json(json::Json& j, const PropertyGraphInfo& v);
void to_json(json::Json& j, const GraphCatalog& v);

GraphProbe read_graph_probe(const json::Json& v);
std::vector<GraphInfo> read_graph_infos(const json::Json& v);
std::vector<PropertyGraphInfo> read_property_graphs(const json::Json& v);

extern const char* const kGraphProbeSql;
extern const char* const kAgeGraphsSql;
extern const char* const kPropertyGraphsSql;
std::string property_graph_elements_sql(std::string_view schema, std::string_view name);

Task<Result<GraphCatalog>> load_graph_catalog(PgClient& client);

std::string label_table_sql(std::string_view graph, std::string_view label);
// `relation`: the label table as the server rendered it (already quoted where needed).
std::string label_keys_sql(std::string_view relation);
// The distinct top-level property keys of at most 200 rows of the label's table; empty for an unknown
// graph or label.
Task<Result<std::vector<std::string>>> label_property_keys(PgClient& client, std::string graph, std::string label);

}  // namespace pelmora
