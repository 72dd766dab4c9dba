#pragma once
// The saved-scripts commands: a suggested path in the scripts folder, saving a console's SQL to a
// file (remembered in saved_scripts.json), the listing newest first, and reading a listed file back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/result.hpp"
#include "json/read.hpp"
#include "saved_scripts/store.hpp"

namespace pelmora {

struct SavedScriptEntry {
  std::string path;
  std::string name;
  std::uint64_t modified_ms = 0;
};
void to_json(json::Json& j, const SavedScriptEntry& e);

Result<std::filesystem::path> suggested_script_path(const SavedScriptsStore& store);
Result<SavedScriptEntry> saved_script_entry(const std::string& path);
std::vector<SavedScriptEntry> collect_saved_scripts(SavedScriptsStore& store);

// Writes the text to the path (".sql" added to a name without an extension) and remembers the path; a
// path that is absent, empty or only white space means a new file in the scripts folder.
Result<SavedScriptEntry> store_script(SavedScriptsStore& store, std::optional<std::string> path,
                                      const std::string& content);
// The text of a listed script, found by the path the listing gave.
Result<std::string> read_listed_script(SavedScriptsStore& store, const std::string& path);

}  // namespace pelmora
