#pragma once
// The saved-scripts commands: a suggested path in the scripts folder, saving a console's SQL to a file
// (remembered in saved_scripts.json), the listing newest first, and reading a listed file back. They
// work on files: all run on the blocking pool.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "commands/common_args.hpp"
#include "error/result.hpp"
#include "saved_scripts/scripts.hpp"
#include "saved_scripts/store.hpp"

namespace pelmora {

struct SaveScriptArgs {
  std::optional<std::string> path;
  std::string content;
  static constexpr auto fields() {
    return std::tuple{field("path", &SaveScriptArgs::path), field("content", &SaveScriptArgs::content)};
  }
};

Result<std::string> suggest_script_path(SavedScriptsStore& store);
Result<SavedScriptEntry> save_script(SavedScriptsStore& store, SaveScriptArgs args);
Result<std::vector<SavedScriptEntry>> list_saved_scripts(SavedScriptsStore& store);
Result<std::string> read_saved_script(SavedScriptsStore& store, PathArgs args);

}  // namespace pelmora
