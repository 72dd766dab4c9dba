#pragma once
// What the agents offer: their own settings (default model and effort) and model catalogs, and the
// rules for model and effort names.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "assistant/conversation.hpp"

namespace pelmora {

struct AgentModel {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> efforts;
  std::optional<std::string> default_effort;
};

struct AgentSettings {
  std::vector<AgentModel> models;
  std::vector<std::string> efforts;
  std::optional<std::string> model;
  std::optional<std::string> effort;
};

bool is_valid_model_name(std::string_view name);
bool is_valid_effort_name(std::string_view name);

// The home folder: HOME, else the account's from the user database; empty when unknown.
std::string home_folder();

// Reads the agent's files; never fails (missing or malformed files count as empty).
AgentSettings read_agent_settings(AgentKind agent);

// A top-level `key = "value"` of a TOML text (a line reading, not a TOML reader).
std::optional<std::string> toml_string_value(std::string_view toml, std::string_view key);
// The listed entries of a Codex model catalog, by priority.
std::vector<AgentModel> read_codex_catalog(const nlohmann::json& document);

nlohmann::ordered_json to_json(const AgentModel& model);

}  // namespace pelmora
