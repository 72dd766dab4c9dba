/*
 * Connects the page's script commands to the store's functions, logging a failure under the
 * command's own name; the listing is the exception and is returned as it comes.
 */
#include "commands/saved_script_commands.hpp"

#include "logging/command_log.hpp"
#include "util/files.hpp"

namespace pelmora {

Result<std::string> suggest_script_path(SavedScriptsStore& store) {
  auto path = log_if_failed("suggest_script_path", suggested_script_path(store));
  if (!path.ok()) return path.take_error();
  // The answer goes out as text, so a path that isn't valid UTF-8 is converted with loss.
  return lossy_utf8(path->string());
}

Result<SavedScriptEntry> save_script(SavedScriptsStore& store, SaveScriptArgs args) {
  return log_if_failed("save_script", store_script(store, std::move(args.path), args.content));
}

Result<std::vector<SavedScriptEntry>> list_saved_scripts(SavedScriptsStore& store) {
  return collect_saved_scripts(store);
}

Result<std::string> read_saved_script(SavedScriptsStore& store, PathArgs args) {
  return log_if_failed("read_saved_script", read_listed_script(store, args.path));
}

}  // namespace pelmora
