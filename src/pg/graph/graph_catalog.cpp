/*
 * Loads the graph catalog of one database through single-value JSON queries: each SQL text builds
 * a JSON document on the server, and a reader here turns it into structs. load_graph_catalog runs
 * the probe first, because the later queries name catalogs that exist only when the probe found
 * them. Property graphs take a second pass that fills in their elements one graph at a time. Label
 * keys are read separately on request, by looking up the label's table and then sampling it. The
 * to_json functions write the results out for the caller.
 */
#include "pg/graph/graph_catalog.hpp"

#include <fmt/format.h>

#include "pg/catalog/catalog_json.hpp"
#include "pg/catalog/record_fields.hpp"
#include "pg/mod/quoting.hpp"

namespace pelmora {

using json::Json;

void to_json(Json& j, const GraphLabel& v) {
  j = Json::object();
  j["name"] = v.name;
  j["kind"] = v.kind;
  j["rowEstimate"] = or_null(v.row_estimate);
}

void to_json(Json& j, const GraphInfo& v) {
  j = Json::object();
  j["name"] = v.name;
  j["namespace"] = v.namespace_name;
  j["labels"] = v.labels;
}

void to_json(Json& j, const PropertyGraphInfo& v) {
  j = Json::object();
  j["name"] = v.name;
  j["schema"] = v.schema;
  j["elements"] = v.elements;
}

void to_json(Json& j, const GraphCatalog& v) {
  j = Json::object();
  j["age"] = v.age;
  j["vector"] = v.vector;
  j["graphs"] = v.graphs;
  j["propertyGraphs"] = v.property_graphs;
}

namespace {

// The numbers given to f are positions in the name list, so the list, the struct's field order and
// the keys built in kAgeGraphsSql have to change together.
GraphLabel read_label(const Json& v) {
  RecordFields f(v, "GraphLabel", {"name", "kind", "rowEstimate"});
  return GraphLabel{f.text(0), f.text(1), f.opt_i64(2)};
}
GraphInfo read_graph(const Json& v) {
  RecordFields f(v, "GraphInfo", {"name", "namespace", "labels"});
  return GraphInfo{f.text(0), f.text(1), f.list(2, &read_label)};
}
PropertyGraphInfo read_property_graph(const Json& v) {
  RecordFields f(v, "PropertyGraphInfo", {"name", "schema", "elements"});
  return PropertyGraphInfo{f.text(0), f.text(1), f.texts(2)};
}

}  // namespace

GraphProbe read_graph_probe(const Json& v) {
  RecordFields f(v, "Probe", {"age", "vector", "pgq"});
  return GraphProbe{f.flag(0), f.flag(1), f.flag(2)};
}
std::vector<GraphInfo> read_graph_infos(const Json& v) { return json::read_list(v, &read_graph); }
std::vector<PropertyGraphInfo> read_property_graphs(const Json& v) { return json::read_list(v, &read_property_graph); }

// One round trip answers all three questions. to_regclass gives NULL for a relation that does not
// exist, where a ::regclass cast would raise an error, so the probe also works on servers without
// that catalog.
const char* const kGraphProbeSql =
    "SELECT json_build_object(\n"
    "    'age', EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'age'),\n"
    "    'vector', EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'vector'),\n"
    "    -- SQL/PGQ was committed for PostgreSQL 19 and reverted before release;\n"
    "    -- if it ever ships, its catalogs are the tell\n"
    "    'pgq', to_regclass('pg_catalog.pg_propgraph_element') IS NOT NULL)";

// Run only when the probe found the extension, since ag_catalog is missing otherwise. A negative
// reltuples means the table has no statistics yet, so the estimate becomes NULL instead of -1. The
// backslashes make the underscores literal in LIKE, where a bare underscore matches any character;
// the pattern leaves out labels named with the _ag_label_ prefix. Descending kind puts vertex
// labels (v) before edge labels (e).
const char* const kAgeGraphsSql =
    "SELECT coalesce(json_agg(json_build_object(\n"
    "    'name', g.name,\n"
    "    'namespace', (SELECT nspname FROM pg_namespace WHERE oid = g.namespace::oid),\n"
    "    'labels', (SELECT coalesce(json_agg(json_build_object(\n"
    "    'name', l.name, 'kind', l.kind::text,\n"
    "    'rowEstimate', CASE WHEN c.reltuples < 0 THEN NULL ELSE c.reltuples::bigint END)\n"
    "    ORDER BY l.kind DESC, l.name), '[]')\n"
    "    FROM ag_catalog.ag_label l\n"
    "    JOIN pg_class c ON c.oid = l.relation::oid\n"
    "    WHERE l.graph = g.graphid AND l.name NOT LIKE '\\_ag\\_label\\_%')\n"
    "    ) ORDER BY g.name), '[]')\n"
    "    FROM ag_catalog.ag_graph g";

// The elements start as an empty list so that read_property_graph finds its key;
// load_graph_catalog fills them in afterwards.
const char* const kPropertyGraphsSql =
    "SELECT coalesce(json_agg(json_build_object(\n"
    "    'name', c.relname, 'schema', n.nspname, 'elements', '[]'::json)\n"
    "    ORDER BY n.nspname, c.relname), '[]')\n"
    "    FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
    "    WHERE c.relkind = 'g'";

// The name is quoted twice for two readers: as identifiers for the regclass cast, then as a string
// literal for the SQL parser. Schema public and name my"g give $q$"public"."my""g"$q$::regclass.
std::string property_graph_elements_sql(std::string_view schema, std::string_view name) {
  return fmt::format(
      "SELECT coalesce(json_agg(e.pgealias::text ORDER BY e.pgealias::text), '[]')\n"
      "    FROM pg_catalog.pg_propgraph_element e\n"
      "    WHERE e.pgepgid = {}::regclass",
      dollar_quote(qualified_name(schema, name)));
}

Task<Result<GraphCatalog>> load_graph_catalog(PgClient& client) {
  auto probe_answer = co_await query_catalog_json<GraphProbe>(client, kGraphProbeSql, &read_graph_probe);
  if (!probe_answer.ok()) co_return probe_answer.take_error();
  // A probe without a value counts as all false, which skips both blocks and returns an empty
  // catalog. A failed probe or a failed graph list, by contrast, fails the whole load.
  const GraphProbe probe = probe_answer.value().value_or(GraphProbe{});
  GraphCatalog out;
  out.age = probe.age;
  out.vector = probe.vector;
  if (probe.age) {
    auto graphs = co_await query_catalog_json<std::vector<GraphInfo>>(client, kAgeGraphsSql, &read_graph_infos);
    if (!graphs.ok()) co_return graphs.take_error();
    out.graphs = std::move(graphs).value().value_or(std::vector<GraphInfo>{});
  }
  if (probe.pgq) {
    auto pgs =
        co_await query_catalog_json<std::vector<PropertyGraphInfo>>(client, kPropertyGraphsSql, &read_property_graphs);
    if (!pgs.ok()) co_return pgs.take_error();
    out.property_graphs = std::move(pgs).value().value_or(std::vector<PropertyGraphInfo>{});
    for (auto& pg : out.property_graphs) {
      // A graph whose elements cannot be read is still listed, with no elements.
      auto elements = co_await query_catalog_json<std::vector<std::string>>(
          client, property_graph_elements_sql(pg.schema, pg.name), &catalog_read::read_texts);
      if (elements.ok() && elements.value()) pg.elements = std::move(*elements.value());
    }
  }
  co_return out;
}

// Graph and label are compared as data, so they go in as literals, not identifiers. The regclass
// is cast to text so the server itself renders the table name.
std::string label_table_sql(std::string_view graph, std::string_view label) {
  return fmt::format(
      "SELECT to_json(l.relation::text)\n"
      "    FROM ag_catalog.ag_label l JOIN ag_catalog.ag_graph g ON g.graphid = l.graph\n"
      "    WHERE g.name = {} AND l.name = {}",
      dollar_quote(graph), dollar_quote(label));
}

// The relation goes in as it stands, because quoting it again would turn a schema-qualified name
// into one identifier. The LIMIT sits in the innermost query, so only the sampled rows are
// expanded into keys. It has no ORDER BY, so which rows are sampled is up to the server.
std::string label_keys_sql(std::string_view relation) {
  return fmt::format(
      "SELECT coalesce(json_agg(k ORDER BY k), '[]')\n"
      "    FROM (SELECT DISTINCT k\n"
      "    FROM (SELECT properties FROM {} LIMIT 200) t,\n"
      "    LATERAL json_object_keys(t.properties::json) k) names",
      relation);
}

Task<Result<std::vector<std::string>>> label_property_keys(PgClient& client, std::string graph, std::string label) {
  auto relation =
      co_await query_catalog_json<std::string>(client, label_table_sql(graph, label), &catalog_read::read_text);
  if (!relation.ok()) co_return relation.take_error();
  // No value means that no label matched, which is an empty result and not an error.
  if (!relation.value()) co_return std::vector<std::string>{};
  auto keys = co_await query_catalog_json<std::vector<std::string>>(client, label_keys_sql(*relation.value()),
                                                                    &catalog_read::read_texts);
  if (!keys.ok()) co_return keys.take_error();
  co_return std::move(keys).value().value_or(std::vector<std::string>{});
}

}  // namespace pelmora
