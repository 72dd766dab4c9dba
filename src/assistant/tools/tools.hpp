#pragma once
// Running one of the Assistant's database tools and answering the agent in plain text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "assistant/tools/read_only.hpp"
#include "assistant/tools/tool_kind.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

struct TabClient;
class PgClient;

struct ToolCall {
  AssistantTool tool = AssistantTool::ListTables;
  nlohmann::ordered_json arguments = nlohmann::ordered_json::object();
  std::shared_ptr<TabClient> client;
  std::string database;
  std::optional<std::string> table;  // describe_table and count
  std::uint64_t limit = 20;          // query
  bool indexes = false;
  std::optional<std::string> approval_note;  // query
  ErrorText errors = ErrorText::Full;        // WithoutValues while row values are not shared
};

struct ToolOutput {
  std::string text;
  std::string meta;
  std::optional<std::string> label;  // replaces the finished label
};

struct ToolResult {
  std::optional<ToolOutput> output;
  std::string error;  // when output is absent
  static ToolResult ok(ToolOutput o) { return {std::move(o), {}}; }
  static ToolResult fail(std::string e) { return {std::nullopt, std::move(e)}; }
};

Task<ToolResult> run_tool(ToolCall call);

// The argument when it is a string with at least one character.
std::optional<std::string> string_argument(const nlohmann::ordered_json& arguments, std::string_view key);

// A table reference as schema and name: "public" first among schemas with such a relation.
struct FoundTable {
  std::optional<std::pair<std::string, std::string>> table;
  std::string error;
};
Task<FoundTable> find_table(PgClient& client, std::string reference);

}  // namespace pelmora
