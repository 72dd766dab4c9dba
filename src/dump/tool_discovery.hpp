#pragma once
// Finding the PostgreSQL client tools on this machine: the folders searched, a "--version" probe of
// every candidate, and each tool's working copies ordered newest major version first.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

struct PgToolEntry {
  std::string path;
  std::string version;
  std::uint32_t major = 0;
};
void to_json(json::Json& j, const PgToolEntry& e);

struct PgToolsInfo {
  std::vector<PgToolEntry> pg_dump;
  std::vector<PgToolEntry> pg_restore;
  std::vector<PgToolEntry> psql;
  std::vector<std::string> searched;
};
void to_json(json::Json& j, const PgToolsInfo& info);

// Scans the folders and probes every candidate; never fails, a problem only drops a candidate.
Task<PgToolsInfo> find_pg_tools();
// The same, with one log line of how many copies of each tool were found.
Task<PgToolsInfo> pg_tools_info();

// The folders to search, in order, without duplicates: PELMORA_PG_BIN when it names an absolute
// folder, the absolute pieces of PATH, then the versioned installation folders. Empty and relative
// pieces are skipped: they would name whatever folder the program happens to run in.
std::vector<std::filesystem::path> tool_search_folders(const char* pg_bin_env, const char* path_env);
std::vector<std::string> searched_places(const char* pg_bin_env);

// "/usr/lib/postgresql/*/bin" -> the existing-or-not folders it names, in listing order.
std::vector<std::filesystem::path> expand_folder_pattern(const std::filesystem::path& pattern);
bool wildcard_name_matches(std::string_view name, std::string_view pattern);
// Appends the canonical form of `path` (itself when it cannot be resolved); true when it was new.
bool note_canonical_path(std::vector<std::filesystem::path>& seen, const std::filesystem::path& path);

std::string collect_leading_digits(std::string_view text);
std::optional<std::uint32_t> parse_major_version(std::string_view text);
// The version word of a "--version" answer: the word after "(PostgreSQL)" on the first line holding it.
std::optional<PgToolEntry> parse_version_output(std::string_view output, std::string path);

// Runs each candidate with "--version" at once and collects the answers in candidate order, each
// bounded by `limit`.
Task<std::vector<PgToolEntry>> probe_pg_tools(std::vector<std::filesystem::path> candidates,
                                              std::chrono::milliseconds limit);

}  // namespace pelmora
