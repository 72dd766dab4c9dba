#pragma once
// The saved profile list, the secret store beside it, and their operations; connections.json mirrors the
// list after every change.
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "json/read.hpp"
#include "models/profile.hpp"
#include "secrets/secret_backend.hpp"

namespace pelmora {

struct ProfileList {
  mutable std::shared_mutex mutex;
  std::vector<ConnectionProfile> items;  // file order
};

// What the profile commands work on: the part of the application state that subsystem owns.
struct ProfileState {
  std::filesystem::path profiles_path;  // {config}/connections.json
  ProfileList profiles;
  std::unique_ptr<SecretBackend> secret_store;
  bool uses_encrypted_file = false;
};

struct ConnectionProfileSummary {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  std::string summary;
  std::optional<std::string> database;
  bool read_only = false;
};
void to_json(json::Json& j, const ConnectionProfileSummary& s);

std::vector<ConnectionProfile> list_profiles(const ProfileState& state);
// A copy of the profile with exactly this id, or NotFound "connection profile {id}".
Result<ConnectionProfile> find_profile(const ProfileState& state, std::string_view id);
// Replaces the profile with the same id in place or appends it, then rewrites connections.json while
// still holding the write lock. The change stays in memory when the write fails.
Result<ConnectionProfile> persist_profiles(ProfileState& state, ConnectionProfile profile);
// Removes every profile with this id and rewrites the file; NotFound when there was none.
Status remove_profile(ProfileState& state, std::string_view id);
ConnectionProfileSummary profile_list_entry(const ConnectionProfile& profile);

}  // namespace pelmora
