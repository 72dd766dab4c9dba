#pragma once
// The profile commands of the page: list, get, save, delete.
#include <string>
#include <vector>

#include "commands/common_args.hpp"
#include "commands/session_commands.hpp"
#include "connection/connections_export.hpp"
#include "connection/connections_import.hpp"
#include "connection/profile_input.hpp"
#include "connection/profile_store.hpp"
#include "models/profile_json.hpp"

namespace pelmora {

struct AppState;

Result<std::vector<ConnectionProfileSummary>> list_connection_profiles(AppState& state);
Result<ConnectionProfile> get_connection_profile(AppState& state, IdArgs args);
// Runs on the blocking pool: the keychain is written synchronously.
Result<ConnectionProfileSummary> save_connection_profile(AppState& state, ProfileInputArgs args);
Status delete_connection_profile(AppState& state, IdArgs args);

struct ExportConnectionsArgs {
  std::string dest_path;
  bool include_secrets = false;
  static constexpr auto fields() {
    return std::tuple{field("destPath", &ExportConnectionsArgs::dest_path),
                      field("includeSecrets", &ExportConnectionsArgs::include_secrets)};
  }
};
struct ImportFileArgs {
  std::string src_path;
  std::optional<ImportSelection> selected;
  static constexpr auto fields() {
    return std::tuple{field("srcPath", &ImportFileArgs::src_path), field("selected", &ImportFileArgs::selected)};
  }
};
// These three read or write files and the keychain: they run on the blocking pool.
Result<ConnectionsExportResult> export_connections(AppState& state, ExportConnectionsArgs args);
Result<std::vector<ImportPreviewEntry>> preview_connections_import(AppState& state, ImportFileArgs args);
Result<ConnectionsImportResult> import_connections(AppState& state, ImportFileArgs args);

}  // namespace pelmora
