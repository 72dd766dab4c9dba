#pragma once
// The state every command shares, built once at setup from the configuration folder. Each member that
// changes carries its own lock; nothing locks the whole state.
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "connection/profile_store.hpp"
#include "error/result.hpp"
#include "json/read.hpp"
#include "models/profile.hpp"
#include "secrets/secret_backend.hpp"
#include "ssh_tunnel/known_hosts.hpp"
#include "state/running_operations.hpp"
#include "state/session_table.hpp"

namespace pelmora {

struct AppState : ProfileState {
  std::shared_ptr<KnownHosts> known_hosts;
  SessionTable sessions;                 // session id -> open session
  RunningOperations running_operations;  // execution id -> cancel target
};

// Creates the folder, reads connections.json and ssh_known_hosts.json, then chooses the secret store. The
// failure's display text is the failure text: an AppError's display, or the encrypted file's own text.
Result<std::shared_ptr<AppState>> load_app_state(const std::filesystem::path& config_dir);
// The same with the keychain's readiness given (nullopt: ready; else why not).
Result<std::shared_ptr<AppState>> load_app_state(const std::filesystem::path& config_dir,
                                                 const std::optional<std::string>& keychain_failure);
// The two halves of loading, for a start-up that asks the keychain while it reads the files: the folder
// and the two files (the secret store not chosen yet), then the choice of the secret store.
Result<std::shared_ptr<AppState>> load_app_state_files(const std::filesystem::path& config_dir);
Status choose_secret_store(AppState& state, const std::filesystem::path& config_dir,
                           const std::optional<std::string>& keychain_failure);

SecretBackendInfo secret_backend_info(const AppState& state);
void to_json(json::Json& j, const SecretBackendInfo& info);

}  // namespace pelmora
