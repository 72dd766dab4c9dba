/*
 * Declares the Assistant's tools to the agent and words the progress lines shown for them. One
 * table holds each tool's name and texts and is indexed by the enum value; tool_definitions walks
 * kAssistantTools and adds a JSON schema built from properties_of and required_of. tool_by_name
 * turns a name back into the enum. The schemas tell the agent what to send, but nothing here
 * checks the arguments that arrive.
 */
#include "assistant/tools/tool_kind.hpp"

#include <fmt/format.h>

namespace pelmora {

namespace {
using Json = nlohmann::ordered_json;

struct ToolText {
  std::string_view name, description, running, finished, failed;
};

// Must stay in the order of AssistantTool, because text_of uses the enum value as index; a swapped
// entry would give a tool another's name and texts.
constexpr std::array<ToolText, 6> kTools = {{
    {"list_tables",
     "Lists the tables, views and materialized views of the database (user schemas), with approximate row counts.",
     "Listing tables in", "Listed tables in", "Couldn't list tables in"},
    {"describe_table",
     "A table's columns with types, nullability and defaults, its primary key, foreign keys in both directions, check "
     "constraints and (if shared) indexes. No row values.",
     "Reading the structure of", "Read the structure of", "Couldn't read the structure of"},
    {"explain", "EXPLAIN (without ANALYZE: nothing runs) for one statement: the plan with costs and estimated rows.",
     "Explaining a query on", "Explained a query on", "Couldn't explain a query on"},
    {"count", "Counts the rows of a table, optionally matching a WHERE condition.", "Counting rows in",
     "Counted rows in", "Couldn't count rows in"},
    {"dry_run",
     "Runs a query read-only and reports whether it works, how many rows it returns (up to 1,000), its columns and "
     "types, and how long it took. No row values.",
     "Dry-running a query on", "Dry-ran a query on", "Couldn't dry-run a query on"},
    {"query",
     "Runs a query read-only and returns its rows as JSON lines. Returns row values, so it may ask the user first; use "
     "it only when names and types are not enough.",
     "Reading rows from", "Read rows from", "Couldn't read rows from"},
}};

const ToolText& text_of(AssistantTool tool) { return kTools[static_cast<std::size_t>(tool)]; }

Json string_property(std::string_view description) {
  Json p = Json::object();
  p["type"] = "string";
  p["description"] = std::string(description);
  return p;
}

constexpr std::string_view kTableText = "Table or view, as schema.table or just table (public first).";
constexpr std::string_view kSqlText =
    "One SELECT (or WITH ... SELECT, VALUES, TABLE, SHOW) statement, no trailing semicolon needed.";

// The keys must match those that the tools read from the arguments, such as schema, sql and where.
Json properties_of(AssistantTool tool) {
  Json p = Json::object();
  switch (tool) {
    case AssistantTool::ListTables: p["schema"] = string_property("Only this schema."); break;
    case AssistantTool::DescribeTable: p["table"] = string_property(kTableText); break;
    case AssistantTool::Count:
      p["table"] = string_property(kTableText);
      p["where"] = string_property("A SQL condition, without the WHERE keyword.");
      break;
    case AssistantTool::Explain:
    case AssistantTool::DryRun: p["sql"] = string_property(kSqlText); break;
    case AssistantTool::Query: {
      p["sql"] = string_property(kSqlText);
      // These bounds are a declaration; the query tool takes its row limit from the call's limit
      // field.
      Json limit = Json::object();
      limit["type"] = "integer";
      limit["minimum"] = 1;
      limit["maximum"] = 50;
      limit["default"] = 20;
      p["limit"] = std::move(limit);
      break;
    }
  }
  return p;
}

// A tool has at most one required argument here, and ListTables has none. A new tool falls into
// the default and would demand sql unless it gets a case.
std::optional<std::string_view> required_of(AssistantTool tool) {
  switch (tool) {
    case AssistantTool::ListTables: return std::nullopt;
    case AssistantTool::DescribeTable:
    case AssistantTool::Count: return "table";
    default: return "sql";
  }
}
}  // namespace

std::string_view tool_name(AssistantTool tool) { return text_of(tool).name; }

// Names are matched exactly, case included; an unknown name gives none.
std::optional<AssistantTool> tool_by_name(std::string_view name) {
  for (auto tool : kAssistantTools)
    if (tool_name(tool) == name) return tool;
  return std::nullopt;
}

Json tool_definitions() {
  Json tools = Json::array();
  for (auto tool : kAssistantTools) {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = properties_of(tool);
    // The key is left out when a tool needs nothing, instead of holding an empty array.
    if (auto required = required_of(tool)) schema["required"] = Json::array({std::string(*required)});
    Json annotations = Json::object();
    // Hints for the client only; they enforce nothing, and the read-only rule is kept by the guard
    // and the read-only transaction.
    annotations["readOnlyHint"] = true;
    annotations["destructiveHint"] = false;
    annotations["openWorldHint"] = false;
    Json d = Json::object();
    d["name"] = std::string(tool_name(tool));
    d["description"] = std::string(text_of(tool).description);
    d["inputSchema"] = std::move(schema);
    d["annotations"] = std::move(annotations);
    tools.push_back(std::move(d));
  }
  return tools;
}

// ListTables with target shop gives "Listing tables in shop", "Listed tables in shop" and
// "Couldn't list tables in shop".
StepLabels tool_step_label(AssistantTool tool, std::string_view target) {
  const auto& t = text_of(tool);
  return {fmt::format("{} {}", t.running, target), fmt::format("{} {}", t.finished, target),
          fmt::format("{} {}", t.failed, target)};
}

}  // namespace pelmora
