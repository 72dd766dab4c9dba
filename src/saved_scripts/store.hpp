#pragma once
// The list of saved script paths, kept in saved_scripts.json, and the scripts folder under the home folder.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"

namespace pelmora {

struct SavedScriptsStore {
  static constexpr std::string_view kManagedParam = "store";
  std::filesystem::path path;            // {config}/saved_scripts.json
  std::filesystem::path scripts_folder;  // {home}/pelmora-scripts, created when first needed
  std::mutex mutex;
  std::vector<std::string> scripts;
};

// Reads saved_scripts.json when its status can be read; a file that is not a JSON array of texts gives an
// empty list, a file that cannot be read or is not UTF-8 an Io error.
Result<std::shared_ptr<SavedScriptsStore>> load_saved_scripts(const std::filesystem::path& config_dir,
                                                              const std::filesystem::path& home_dir);

}  // namespace pelmora
