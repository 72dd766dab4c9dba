/*
 * Saves SQL texts as files and lists them from two sources: the paths remembered in the store and
 * the ".sql" files found in the scripts folder. store_script writes the file first, then adds a
 * new path to the store and rewrites the JSON list. collect_listed builds a fresh listing on each
 * call, and both the public listing and read_listed_script go through it. The store's mutex guards
 * the list of paths; the listing copies it and lets go before it touches the disk.
 */
#include "saved_scripts/scripts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "connection/profile_input.hpp"
#include "logging/command_log.hpp"
#include "logging/log.hpp"
#include "saved_scripts/path_text.hpp"
#include "util/files.hpp"
#include "util/utf8_text.hpp"
#include "util/uuid.hpp"

namespace pelmora {

namespace {

// A time before 1970 counts as 0, since negative seconds would wrap in the unsigned result; 12 s
// and 345678901 ns give 12345.
std::uint64_t modified_ms_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The path with ".sql" added when its file name has no extension (a path that does not end in a name
// stays as it is).
std::string with_default_extension(std::string path) {
  const auto span = last_name_span(path);
  if (!span) return path;
  const auto name = std::string_view(path).substr(span->start, span->end - span->start);
  if (name_extension(name)) return path;
  // Cuts trailing separators and "." components so that the extension joins the name:
  // "dir/report/" becomes "dir/report.sql".
  path.resize(span->end);
  return path + ".sql";
}

// saved_scripts.json that does not hold a list of paths was left alone at start-up (the list then
// started empty); before it is first replaced, its content is moved aside and named in the log.
void move_aside_unreadable_list(const std::filesystem::path& file) {
  if (!status_readable(file)) return;
  auto text = read_text_file(file);
  if (text.ok()) {
    try {
      (void)json::read_string_list(json::parse_text(text.value()));
      // Once a proper list stands in the file, later writes end here and move nothing aside.
      return;
    } catch (const json::ReadError&) {
    }
  }
  auto aside = file;
  aside += fmt::format(".unreadable-{}", unix_seconds_now());
  if (::rename(file.c_str(), aside.c_str()) == 0)
    log::warn(log::target::state, "saved_scripts.json did not hold a list of paths; it was kept as {}", aside.string());
}

// Call it with the store's mutex held: it reads the list without locking.
Status write_list(const SavedScriptsStore& store) {
  move_aside_unreadable_list(store.path);
  json::Json list = store.scripts;
  return write_file(store.path.string(), list.dump(2));
}

}  // namespace

void to_json(json::Json& j, const SavedScriptEntry& e) {
  j = json::Json::object();
  j["path"] = e.path;
  j["name"] = e.name;
  j["modifiedMs"] = e.modified_ms;
}

Result<std::filesystem::path> suggested_script_path(const SavedScriptsStore& store) {
  PELMORA_CHECK(create_dir_all(store.scripts_folder));
  std::string hex = new_uuid_v4();
  std::erase(hex, '-');
  // Only the path is made up here; the file appears when a script is written to it.
  return store.scripts_folder / fmt::format("script-{}.{}", hex.substr(0, 8), "sql");
}

Result<SavedScriptEntry> saved_script_entry(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return AppError::io_from_errno(errno);
  return SavedScriptEntry{lossy_utf8(path), path_name_text(path), modified_ms_of(st)};
}

namespace {
struct Listed {
  std::string path;  // as stored or found, byte for byte
  SavedScriptEntry entry;
};

std::vector<Listed> collect_listed(SavedScriptsStore& store) {
  std::vector<std::string> paths;
  {
    std::lock_guard lock(store.mutex);
    paths = store.scripts;
  }
  if (DIR* dir = ::opendir(store.scripts_folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const auto ext = name_extension(name);
      if (!ext || *ext != "sql") continue;
      const auto full = (store.scripts_folder / std::string(name)).string();
      if (!is_regular_file(full)) continue;
      // A remembered path may be spelled differently, say with a doubled separator, so the
      // comparison by components keeps the file from being listed twice.
      if (std::any_of(paths.begin(), paths.end(), [&](const auto& p) { return same_path(p, full); })) continue;
      paths.push_back(full);
    }
    ::closedir(dir);
  }
  std::vector<Listed> listed;
  for (auto& p : paths) {
    // A remembered file that is gone is left out of the listing but stays in the store, so it
    // shows again if it comes back.
    if (!is_regular_file(p)) continue;
    auto entry = saved_script_entry(p);
    if (entry.ok()) listed.push_back(Listed{std::move(p), std::move(entry).value()});
  }
  // Files with equal times keep their order, remembered paths before found ones.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.entry.modified_ms > b.entry.modified_ms; });
  return listed;
}
}  // namespace

std::vector<SavedScriptEntry> collect_saved_scripts(SavedScriptsStore& store) {
  std::vector<SavedScriptEntry> out;
  for (auto& l : collect_listed(store)) out.push_back(std::move(l.entry));
  return out;
}

Result<SavedScriptEntry> store_script(SavedScriptsStore& store, std::optional<std::string> path,
                                      const std::string& content) {
  {
    std::string chosen;
    if (!path || trim_whitespace(*path).empty()) {
      PELMORA_TRY(auto suggested, suggested_script_path(store));
      chosen = suggested.string();
    } else {
      chosen = *path;
    }
    // The extension is added before the check, so that the path checked is the one written.
    chosen = with_default_extension(std::move(chosen));
    PELMORA_CHECK(check_chosen_path(chosen, PathUse::Write));
    const auto parent = std::filesystem::path(chosen).parent_path();
    if (!parent.empty()) PELMORA_CHECK(create_dir_all(parent));
    PELMORA_CHECK(write_file(chosen, content));

    std::lock_guard lock(store.mutex);
    const bool known =
        std::any_of(store.scripts.begin(), store.scripts.end(), [&](const auto& p) { return same_path(p, chosen); });
    // Saving again under a known path leaves saved_scripts.json as it is.
    if (!known) {
      store.scripts.push_back(chosen);
      PELMORA_CHECK(write_list(store));
    }
    return saved_script_entry(chosen);
  }
}

Result<std::string> read_listed_script(SavedScriptsStore& store, const std::string& path) {
  {
    const auto listed = collect_listed(store);
    // The caller has the listing's text, in which invalid UTF-8 was replaced, so the match is on
    // that text and the file is opened by its stored bytes. A path outside the listing is refused
    // even when the file exists.
    const auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& l) { return l.entry.path == path; });
    if (it == listed.end()) return AppError::not_found(fmt::format("saved script {}", path));
    return read_text_file(it->path);
  }
}

}  // namespace pelmora
