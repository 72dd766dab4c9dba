/*
 * Builds the shared store from the config and home folders and fills its list from disk; neither
 * the JSON file nor the scripts folder is created here.
 */
#include "saved_scripts/store.hpp"

#include "json/read.hpp"
#include "util/files.hpp"

namespace pelmora {

Result<std::shared_ptr<SavedScriptsStore>> load_saved_scripts(const std::filesystem::path& config_dir,
                                                              const std::filesystem::path& home_dir) {
  auto store = std::make_shared<SavedScriptsStore>();
  store->path = config_dir / "saved_scripts.json";
  store->scripts_folder = home_dir / "pelmora-scripts";
  if (status_readable(store->path)) {
    PELMORA_TRY(auto text, read_text_file(store->path));
    try {
      store->scripts = json::read_string_list(json::parse_text(text));
    } catch (const json::ReadError&) {
      // The file itself is not touched, so its content is still there to be moved aside before the
      // first save.
      store->scripts.clear();
    }
  }
  return store;
}

}  // namespace pelmora
