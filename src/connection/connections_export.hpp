#pragma once
// The connections export document: every saved profile's settings and, when the user asks for them,
// its secrets, in one JSON file of the program's own; and the reading of that document's parts.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "connection/profile_input.hpp"
#include "error/result.hpp"
#include "json/read.hpp"
#include "models/profile.hpp"

namespace pelmora {

struct ProfileState;
class SecretBackend;

inline constexpr const char* kExportType = "Pelmora Connections";
inline constexpr std::uint32_t kExportVersion = 1;

struct ConnectionsExportResult {
  std::uint64_t exported = 0;
};
void to_json(json::Json& j, const ConnectionsExportResult& r);

// Builds the document for the profiles and writes it to `dest`. A file with secrets in it is created
// with mode 0600 from the start (through a temporary file renamed over the destination), so the clear
// text is never readable by others, not even for a moment.
Result<std::uint64_t> build_connections_export(const std::vector<ConnectionProfile>& profiles, bool include_secrets,
                                               SecretBackend& secrets, const std::filesystem::path& dest);

// Writes the export of every saved profile.
Result<ConnectionsExportResult> write_connections_export(ProfileState& state, const std::string& dest_path,
                                                         bool include_secrets);

// Reading. The top level: `type`, `version` (u32) and `connections` (an array) are required; throws
// json::ReadError. Gives the elements of `connections`.
const json::Json& read_export_file(const json::Json& document);
// One element of `connections` as a profile input (no id); throws json::ReadError, whose message never
// shows the value of a secret member.
ConnectionProfileInput read_file_entry(const json::Json& entry);

}  // namespace pelmora
