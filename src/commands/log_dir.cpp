/*
 * Creates the log folder before asking the shell to open it, so that opening can't fail merely
 * because nothing was logged yet, and answers the folder's path.
 */
#include "commands/log_dir.hpp"

#include <fmt/format.h>

#include "logging/command_log.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace pelmora {

namespace {
Result<std::string> open_log_dir_inner(AppHandle& app) {
  auto dir = log_dir();
  if (!dir.ok()) return AppError::io_message(dir.error().display());
  PELMORA_CHECK(create_dir_all(*dir));
  // Made once for both the error message and the answer.
  auto text = lossy_utf8(dir->string());
  auto opened = app.open_path(*dir);
  if (!opened.ok())
    return AppError::io_message(fmt::format("couldn't open the logs folder ({}): {}", text, opened.error().display()));
  return text;
}
}  // namespace

Result<std::string> open_log_dir(AppHandle& app) { return log_if_failed("open_log_dir", open_log_dir_inner(app)); }

}  // namespace pelmora
