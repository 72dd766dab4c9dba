#pragma once
// connections.json: one pretty-printed JSON array of profiles, rewritten whole after every change.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "models/profile.hpp"

namespace pelmora {

// The file's text for a list: two-space indentation, UTF-8 unescaped, no final newline; "[]" when empty.
std::string profiles_file_text(const std::vector<ConnectionProfile>& profiles);

// Reads the whole file text; throws json::ReadError whose message ends in " at line {} column {}".
std::vector<ConnectionProfile> read_profiles_text(std::string_view text);

// Writes the list to `path` through a temporary file in the same folder that is flushed to disk and then
// renamed over the old file, so a crash or a full disk never leaves a partial list. An existing file keeps
// its mode; a new one gets 0666 less the umask.
Status write_profiles_file(const std::filesystem::path& path, const std::vector<ConnectionProfile>& profiles);

}  // namespace pelmora
