#pragma once
// The profile commands of the page: list, get, save, delete.
#include <string>
#include <vector>

#include "connection/profile_input.hpp"
#include "connection/profile_store.hpp"
#include "models/profile_json.hpp"

namespace pelmora {

Result<std::vector<ConnectionProfileSummary>> list_connection_profiles(const AppState& state);
Result<ConnectionProfile> get_connection_profile(const AppState& state, const std::string& id);
Result<ConnectionProfileSummary> save_connection_profile(AppState& state, ConnectionProfileInput input);
Status delete_connection_profile(AppState& state, const std::string& id);

}  // namespace pelmora
