/*
 * Builds the shared state in two steps: the configuration folder and its two JSON files first,
 * then the secret store. A missing file counts as empty. A failure in either step is returned, and
 * the caller gets no state. The choice of store also sets the flag that secret_backend_info
 * reports and to_json puts into words.
 */
#include "state/app_state.hpp"

#include "logging/log.hpp"
#include "models/profiles_file.hpp"
#include "secrets/encrypted_file.hpp"
#include "secrets/keychain.hpp"
#include "util/files.hpp"

namespace pelmora {

Result<std::shared_ptr<AppState>> load_app_state(const std::filesystem::path& config_dir) {
  return load_app_state(config_dir, keychain_ready());
}

Result<std::shared_ptr<AppState>> load_app_state(const std::filesystem::path& config_dir,
                                                 const std::optional<std::string>& keychain_failure) {
  PELMORA_TRY(auto state, load_app_state_files(config_dir));
  PELMORA_CHECK(choose_secret_store(*state, config_dir, keychain_failure));
  return state;
}

Result<std::shared_ptr<AppState>> load_app_state_files(const std::filesystem::path& config_dir) {
  PELMORA_CHECK(create_dir_all(config_dir));
  auto state = std::make_shared<AppState>();

  state->profiles_path = config_dir / "connections.json";
  // A first start has no file yet, so the list stays empty. A file that exists but can't be read,
  // isn't UTF-8 or doesn't parse ends the load.
  if (status_readable(state->profiles_path)) {
    PELMORA_TRY(auto text, read_text_file(state->profiles_path));
    try {
      state->profiles.items = read_profiles_text(text);
    } catch (const json::ReadError& e) {
      return AppError::invalid_input(fmt::format("connections.json is corrupt: {}", e.what()));
    }
  }
  log::info(log::target::state, "{} saved connections in {}", state->profiles.items.size(), config_dir.string());

  const auto hosts_path = config_dir / "ssh_known_hosts.json";
  KnownHostMap hosts;
  if (status_readable(hosts_path)) {
    PELMORA_TRY(auto text, read_text_file(hosts_path));
    // Text that gives no map leaves the known hosts empty and the load goes on, whereas a failed
    // read above still ends it.
    hosts = read_known_hosts(text).value_or(KnownHostMap{});
  }
  state->known_hosts = std::make_shared<KnownHosts>(hosts_path, std::move(hosts));
  return state;
}

Status choose_secret_store(AppState& state, const std::filesystem::path& config_dir,
                           const std::optional<std::string>& keychain_failure) {
  if (!keychain_failure) {
    log::info(log::target::state, "secrets are kept in the OS keychain");
    state.secret_store = std::make_unique<KeychainBackend>();
    state.uses_encrypted_file = false;
    return ok_status();
  }
  log::warn(log::target::state, "no usable OS keychain ({}); secrets are kept in an encrypted file instead",
            *keychain_failure);
  auto backend = EncryptedFileBackend::open(config_dir);
  // The state is left untouched on this path, so the store and its flag still change together.
  if (!backend.ok()) {
    log::error(log::target::state, "can't open the encrypted secret file: {}", backend.error().text());
    return backend.take_error();
  }
  state.secret_store = std::move(backend).value();
  state.uses_encrypted_file = true;
  return ok_status();
}

SecretBackendInfo secret_backend_info(const AppState& state) { return SecretBackendInfo{state.uses_encrypted_file}; }

void to_json(json::Json& j, const SecretBackendInfo& info) {
  j = json::Json::object();
  j["backend"] = info.encrypted_file ? "encrypted_file" : "keyring";
  // The key is present in both cases, with null for the keychain.
  j["warning"] = info.encrypted_file ? json::Json(kEncryptedFileWarning) : json::Json(nullptr);
}

}  // namespace pelmora
