/*
 * Keeps the list of profiles in memory and rewrites the profiles file after each change. Readers
 * take the list's mutex shared and get copies; writers hold it exclusively until the file is
 * written, so the list can't change during a write and two writes can't overlap.
 */
#include "connection/profile_store.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "models/masked_address.hpp"
#include "models/profiles_file.hpp"
#include "util/uuid.hpp"

namespace pelmora {

void to_json(json::Json& j, const ConnectionProfileSummary& s) {
  j = json::Json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["color"] = s.color ? json::Json(*s.color) : json::Json(nullptr);
  j["summary"] = s.summary;
  j["database"] = s.database ? json::Json(*s.database) : json::Json(nullptr);
  j["readOnly"] = s.read_only;
}

std::vector<ConnectionProfile> list_profiles(const ProfileState& state) {
  std::shared_lock lock(state.profiles.mutex);
  return state.profiles.items;
}

// Returns a copy, so the caller can use it after the lock is released and changing it doesn't
// alter the list.
Result<ConnectionProfile> find_profile(const ProfileState& state, std::string_view id) {
  {
    std::shared_lock lock(state.profiles.mutex);
    for (const auto& p : state.profiles.items)
      if (p.id == id) return p;
  }
  return AppError::not_found(fmt::format("connection profile {}", id));
}

Result<ConnectionProfile> persist_profiles(ProfileState& state, ConnectionProfile profile) {
  if (profile.id.empty()) profile.id = new_uuid_v4();
  std::unique_lock lock(state.profiles.mutex);
  auto& items = state.profiles.items;
  auto it = std::find_if(items.begin(), items.end(), [&](const auto& p) { return p.id == profile.id; });
  // Replacing in place keeps the profile's position in the list; a new id goes to the end.
  if (it != items.end()) *it = profile;
  else items.push_back(profile);
  PELMORA_CHECK(write_profiles_file(state.profiles_path, items));
  return profile;
}

Status remove_profile(ProfileState& state, std::string_view id) {
  std::unique_lock lock(state.profiles.mutex);
  auto& items = state.profiles.items;
  const auto removed = std::erase_if(items, [&](const auto& p) { return p.id == id; });
  // An unknown id is reported before the file is touched.
  if (removed == 0) return AppError::not_found(fmt::format("connection profile {}", id));
  return write_profiles_file(state.profiles_path, items);
}

ConnectionProfileSummary profile_list_entry(const ConnectionProfile& p) {
  ConnectionProfileSummary s;
  s.id = p.id;
  s.name = p.name;
  s.color = p.color;
  s.summary = p.source.kind == SourceKind::Manual
                  ? fmt::format("postgres://{}:{}/{}", p.source.host, p.source.port, p.database.value_or("postgres"))
                  : masked_address(p.source.uri);
  s.database = p.database;
  s.read_only = p.advanced.read_only;
  return s;
}

}  // namespace pelmora
