#pragma once
// Which agent tools are installed, their versions, settings and models.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "assistant/conversation.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

struct AssistantState;

struct VersionProbe {
  std::optional<std::string> version;
  std::optional<std::string> error;
};

// Runs the executable with "--version" (5 seconds at most) and reads the version from its first line.
Task<VersionProbe> probe_version(std::filesystem::path executable, std::string path_env);
// The version in a "--version" line: the first word (leading "v"s removed) that begins with a digit
// and holds a ".", trailing punctuation cut; else the whole trimmed line.
std::string version_from_line(std::string_view line);
// "~/rest" for a path inside the home folder (whole components), else the path.
std::string display_path(const std::filesystem::path& path, std::string_view home);

// The two AgentInfo records, Claude Code first; refreshes the state's executable cache.
Task<nlohmann::ordered_json> assistant_detect(std::shared_ptr<AssistantState> state);

}  // namespace pelmora
