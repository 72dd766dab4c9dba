/*
 * Turns a list of connection profiles into JSON text and back, and stores that text on disk.
 * Decoding failures caught while reading are rethrown with a position in the text. Writing builds
 * the whole text first, then replaces the old file through a ".tmp" sibling.
 */
#include "models/profiles_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "json/strict_parse.hpp"
#include "models/profile_json.hpp"
#include "util/files.hpp"

namespace pelmora {

std::string profiles_file_text(const std::vector<ConnectionProfile>& profiles) {
  Json list = Json::array();
  for (const auto& p : profiles) list.push_back(Json(p));
  // With the replace handler, invalid UTF-8 in a profile becomes U+FFFD instead of making dump
  // throw.
  return list.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::vector<ConnectionProfile> read_profiles_text(std::string_view text) {
  auto checked = json::parse_text_checked(text);
  const Json& doc = checked.value;
  if (!doc.is_array()) {
    try {
      json::invalid_type(doc, "a sequence");
    } catch (const json::ReadError& e) {
      throw json::ReadError(e.what() + json::position_suffix(text, text.find_last_not_of(" \t\r\n")));
    }
  }
  std::vector<ConnectionProfile> out;
  out.reserve(doc.size());
  for (std::size_t i = 0; i < doc.size(); ++i) {
    try {
      out.push_back(read_connection_profile(doc[i]));
    } catch (const json::ReadError& e) {
      // A failure in doc[1] is placed at element_ends[1]; the end of the text stands in when no
      // end was recorded.
      const std::size_t at = i < checked.element_ends.size() ? checked.element_ends[i] : text.size();
      throw json::ReadError(e.what() + json::position_suffix(text, at));
    }
  }
  return out;
}

Status write_profiles_file(const std::filesystem::path& path, const std::vector<ConnectionProfile>& profiles) {
  const auto text = profiles_file_text(profiles);
  struct stat st {};
  // The mode has to be read before the replacement, because afterwards the path names the new
  // file.
  const bool existed = ::stat(path.c_str(), &st) == 0;
  auto temp = path;
  temp += ".tmp";
  PELMORA_CHECK(replace_file(path, temp, text, existed ? (st.st_mode & 07777) : 0666));
  // The umask can strip bits from a creation mode: 0664 under umask 022 becomes 0644, so the old
  // mode is set again here.
  if (existed && ::chmod(path.c_str(), st.st_mode & 07777) != 0) return AppError::io_from_errno(errno);
  return ok_status();
}

}  // namespace pelmora
