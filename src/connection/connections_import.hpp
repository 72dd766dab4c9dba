#pragma once
// Importing connections from a file: the program's own export document or pgAdmin 4's servers.json.
// The preview lists the entries by position; the import saves the selected ones as new profiles.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection/pgadmin_servers.hpp"
#include "error/result.hpp"
#include "json/read.hpp"

namespace pelmora {

struct ProfileState;
// An import document is read whole: larger files are refused before they are read.
inline constexpr std::uint64_t kMaxImportFileBytes = 16ull * 1024 * 1024;
inline constexpr const char* kUnrecognizedFile =
    "Unrecognized file (expected a Pelmora connections export or pgAdmin's servers.json)";

struct ImportPreviewEntry {
  std::uint64_t index = 0;
  std::string name;
  std::string address;
  std::optional<std::string> warning;
  std::optional<std::string> error;
  bool exists = false;
};
void to_json(json::Json& j, const ImportPreviewEntry& e);

struct ConnectionsImportResult {
  std::uint64_t imported = 0;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};
void to_json(json::Json& j, const ConnectionsImportResult& r);

// The `selected` argument: the positions to import.
struct ImportSelection {
  std::vector<std::uint64_t> indexes;
};
ImportSelection read_json(const json::Json& v, Tag<ImportSelection>);

// The entries of a file's bytes, or InvalidInput when the file as a whole is not usable.
Result<std::vector<ImportEntry>> parse_connections_file(std::string_view bytes);

Result<std::vector<ImportPreviewEntry>> preview_import_file(ProfileState& state, const std::string& src_path);
// Without a selection every entry is imported.
Result<ConnectionsImportResult> import_connections_file(ProfileState& state, const std::string& src_path,
                                                        const std::optional<ImportSelection>& selected);

}  // namespace pelmora
