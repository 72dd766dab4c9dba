/*
 * Passes the page's profile requests to the profile store and to the export and import code.
 * Saving goes through two steps, building a profile from the input and then persisting it, and the
 * page gets back the same kind of summary that the listing gives.
 */
#include "commands/profile_commands.hpp"

#include "connection/connection_target.hpp"
#include "logging/command_log.hpp"
#include "logging/log.hpp"
#include "state/app_state.hpp"

namespace pelmora {

Result<std::vector<ConnectionProfileSummary>> list_connection_profiles(AppState& state) {
  std::vector<ConnectionProfileSummary> out;
  for (const auto& p : list_profiles(state)) out.push_back(profile_list_entry(p));
  return out;
}

Result<ConnectionProfile> get_connection_profile(AppState& state, IdArgs args) {
  return log_if_failed("get_connection_profile", find_profile(state, args.id));
}

Result<ConnectionProfileSummary> save_connection_profile(AppState& state, ProfileInputArgs args) {
  // The lambda gives PELMORA_TRY a function to return from: an error of the build skips the
  // persist but still reaches log_if_failed below, so both steps share one log call.
  auto saved = [&]() -> Result<ConnectionProfile> {
    PELMORA_TRY(auto profile, build_profile_from_input(state, std::move(args.input)));
    return persist_profiles(state, std::move(profile));
  }();
  saved = log_if_failed("save_connection_profile", std::move(saved));
  if (!saved.ok()) return saved.take_error();
  log::info(log::target::commands, "saved connection \"{}\" ({}) at {}; password saved: {}", saved->name, saved->id,
            describe_connection_target(*saved), saved->has_password ? "yes" : "no");
  return profile_list_entry(*saved);
}

Status delete_connection_profile(AppState& state, IdArgs args) {
  const auto& id = args.id;
  // The profile goes first. If its removal fails, the function returns here and the secrets stay,
  // so a profile that is still stored keeps its passwords.
  PELMORA_CHECK(log_if_failed("delete_connection_profile", remove_profile(state, id)));
  (void)state.secret_store->delete_all(id);
  log::info(log::target::commands, "deleted connection {}", id);
  return ok_status();
}

Result<ConnectionsExportResult> export_connections(AppState& state, ExportConnectionsArgs args) {
  return write_connections_export(state, args.dest_path, args.include_secrets);
}

Result<std::vector<ImportPreviewEntry>> preview_connections_import(AppState& state, ImportFileArgs args) {
  return preview_import_file(state, args.src_path);
}

Result<ConnectionsImportResult> import_connections(AppState& state, ImportFileArgs args) {
  return import_connections_file(state, args.src_path, args.selected);
}

}  // namespace pelmora
