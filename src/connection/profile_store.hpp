#pragma once
// The saved profile list of AppState and its operations; connections.json mirrors it after every change.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "json/read.hpp"
#include "models/profile.hpp"

namespace pelmora {

struct AppState;

struct ConnectionProfileSummary {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  std::string summary;
  std::optional<std::string> database;
  bool read_only = false;
};
void to_json(json::Json& j, const ConnectionProfileSummary& s);

std::vector<ConnectionProfile> list_profiles(const AppState& state);
// A copy of the profile with exactly this id, or NotFound "connection profile {id}".
Result<ConnectionProfile> find_profile(const AppState& state, std::string_view id);
// Replaces the profile with the same id in place or appends it, then rewrites connections.json while
// still holding the write lock. The change stays in memory when the write fails.
Result<ConnectionProfile> persist_profiles(AppState& state, ConnectionProfile profile);
// Removes every profile with this id and rewrites the file; NotFound when there was none.
Status remove_profile(AppState& state, std::string_view id);
ConnectionProfileSummary profile_list_entry(const ConnectionProfile& profile);

}  // namespace pelmora
