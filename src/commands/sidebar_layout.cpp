/*
 * Stores the page's layout as JSON text and reads it back. A file that can't be found or parsed
 * reads as null, while a failed read is an error.
 */
#include "commands/sidebar_layout.hpp"

#include "logging/command_log.hpp"
#include "util/files.hpp"

namespace pelmora {

Result<json::Json> get_sidebar_layout(SidebarLayoutStore& store) {
  if (!status_readable(store.path)) return json::Json(nullptr);
  auto text = log_if_failed("get_sidebar_layout", read_text_file(store.path));
  if (!text.ok()) return text.take_error();
  try {
    return json::parse_text(text.value());
  } catch (const json::ReadError&) {
    return json::Json(nullptr);
  }
}

Status save_sidebar_layout(SidebarLayoutStore& store, SidebarLayoutArgs args) {
  const auto& layout = args.layout;
  std::string text;
  // dump throws on a string that isn't valid UTF-8; the stored file is untouched then.
  try {
    text = layout.dump(2);
  } catch (const std::exception& e) {
    return log_if_failed("save_sidebar_layout", Status(AppError::invalid_input(e.what())));
  }
  auto temp = store.path;
  // "sidebar_layout.json" becomes "sidebar_layout.json.tmp" in the same folder.
  temp.replace_extension("json.tmp");
  std::lock_guard lock(store.save_lock);
  return log_if_failed("save_sidebar_layout", replace_file(store.path, temp, text));
}

}  // namespace pelmora
