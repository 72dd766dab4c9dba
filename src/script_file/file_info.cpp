/*
 * Reads a file's size with stat, without opening it, and takes the name from the path text, so for
 * a symbolic link the size is the target's and the name the link's.
 */
#include "script_file/file_info.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "logging/command_log.hpp"
#include "saved_scripts/path_text.hpp"
#include "util/files.hpp"

namespace pelmora {

void to_json(json::Json& j, const SqlFileInfo& info) {
  j = json::Json::object();
  j["name"] = info.name;
  j["sizeBytes"] = info.size_bytes;
}

Result<SqlFileInfo> sql_file_info(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return log_if_failed<SqlFileInfo>("sql_file_info", AppError::io_from_errno(errno));
  return SqlFileInfo{path_name_text(path), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace pelmora
