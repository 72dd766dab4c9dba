/*
 * Writes saved profiles to a JSON file and reads such a document back into profile inputs. On the
 * way out the target path is checked, profiles are listed, secrets are fetched if asked for, and
 * the file is written last, with owner-only mode when secrets were requested. On the way in,
 * read_export_file checks the outer shape and returns the connection list, and read_file_entry
 * turns one entry into an input. Both directions share the key names, so a renamed key must change
 * on both sides.
 */
#include "connection/connections_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "connection/profile_store.hpp"
#include "logging/command_log.hpp"
#include "logging/log.hpp"
#include "models/profile_json.hpp"
#include "secrets/secret_backend.hpp"
#include "util/files.hpp"
#include "util/uuid.hpp"

namespace pelmora {

namespace {

// The key is written even without a value, as null, so these fields appear in every entry.
void put_opt(json::Json& j, const char* name, const std::optional<std::string>& v) {
  j[name] = v ? json::Json(*v) : json::Json(nullptr);
}

// A missing key and a null both mean no secret; any other non-string value throws a ReadError.
std::optional<std::string> opt_secret(const json::Record& r, std::string_view name) {
  const auto* v = r.find(name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw json::ReadError(fmt::format("invalid type: {}, expected a string", json::kind_text(*v)));
  return v->get<std::string>();
}

Status write_private(const std::filesystem::path& dest, std::string_view bytes) {
  auto temp = dest;
  // For "out.json" this gives a sibling such as "out.json.1a2b3c4d.tmp". The random part keeps two
  // exports to one destination from sharing a temporary file.
  temp += fmt::format(".{}.tmp", new_uuid_v4().substr(0, 8));
  auto written = replace_file(dest, temp, bytes, 0600);
  // Clears away what a failed write may have left. Its own outcome is ignored so that the first
  // error is the one returned.
  if (!written.ok()) ::unlink(temp.c_str());
  return written;
}

}  // namespace

void to_json(json::Json& j, const ConnectionsExportResult& r) {
  j = json::Json::object();
  j["exported"] = r.exported;
}

// Returns the number of entries written. Secrets are read while the document is built in memory,
// so a failed read ends the export before the destination is touched.
Result<std::uint64_t> build_connections_export(const std::vector<ConnectionProfile>& profiles, bool include_secrets,
                                               SecretBackend& secrets, const std::filesystem::path& dest) {
  json::Json entries = json::Json::array();
  for (const auto& p : profiles) {
    std::optional<std::string> password, ssh_password, ssh_passphrase;
    if (include_secrets) {
      // The profile records whether it has a password, so the store is asked only then. No such
      // flag is consulted for the two SSH secrets, which are looked up for each profile and may
      // come back empty.
      if (p.has_password) {
        PELMORA_TRY(password, secrets.get(p.id, SecretKind::Password));
      }
      PELMORA_TRY(ssh_password, secrets.get(p.id, SecretKind::SshPassword));
      PELMORA_TRY(ssh_passphrase, secrets.get(p.id, SecretKind::SshKeyPassphrase));
    }
    json::Json e = json::Json::object();
    e["name"] = p.name;
    put_opt(e, "color", p.color);
    e["source"] = p.source;
    put_opt(e, "database", p.database);
    put_opt(e, "username", p.username);
    // Secret keys are left out when there is no value, unlike the null fields above, so an export
    // without secrets does not mention them.
    if (password) e["password"] = *password;
    e["tls"] = p.tls;
    e["sshTunnel"] = p.ssh_tunnel ? json::Json(*p.ssh_tunnel) : json::Json(nullptr);
    if (ssh_password) e["sshPassword"] = *ssh_password;
    if (ssh_passphrase) e["sshKeyPassphrase"] = *ssh_passphrase;
    e["advanced"] = p.advanced;
    entries.push_back(std::move(e));
  }
  json::Json doc = json::Json::object();
  doc["type"] = kExportType;
  doc["version"] = kExportVersion;
  doc["connections"] = std::move(entries);
  // Counted in the document because `entries` has been moved from.
  const auto count = static_cast<std::uint64_t>(doc["connections"].size());
  // Two-space indent, with non-ASCII text unescaped. The replace handler substitutes invalid
  // UTF-8, where the default would throw and lose the export over one bad name.
  const auto text = doc.dump(2, ' ', false, json::Json::error_handler_t::replace);
  // The 0600 path depends on the request, not on whether any secret was found.
  PELMORA_CHECK(include_secrets ? write_private(dest, text) : write_file(dest, text));
  return count;
}

Result<ConnectionsExportResult> write_connections_export(ProfileState& state, const std::string& dest_path,
                                                         bool include_secrets) {
  // This error never reaches the build step, whose failures are logged below, so it is logged
  // here.
  if (auto chosen = check_chosen_path(dest_path, PathUse::Write); !chosen.ok())
    return log_if_failed<ConnectionsExportResult>("export_connections", chosen.take_error());
  const auto profiles = list_profiles(state);
  auto written = log_if_failed("export_connections",
                               build_connections_export(profiles, include_secrets, *state.secret_store, dest_path));
  if (!written.ok()) return written.take_error();
  log::info(log::target::commands, "exported {} connections; secrets included: {}", written.value(),
            include_secrets ? "yes" : "no");
  return ConnectionsExportResult{written.value()};
}

// Fields that are present have their types checked before absent ones are reported: a document
// holding only a numeric "type" fails on that type, not on the missing "version". The result
// refers into `document`, which must outlive it.
const json::Json& read_export_file(const json::Json& document) {
  json::Record r(document, "ExportFile");
  const auto* type = r.find("type");
  const auto* version = r.find("version");
  const auto* connections = r.find("connections");
  if (type != nullptr) (void)json::read_string(*type);
  if (version != nullptr) (void)json::read_u32(*version);
  if (connections != nullptr && !connections->is_array()) json::invalid_type(*connections, "a sequence");
  if (type == nullptr) json::missing_field("type");
  if (version == nullptr) json::missing_field("version");
  if (connections == nullptr) json::missing_field("connections");
  return *connections;
}

// Only name and source are required, and both are looked for before either is parsed. Other keys
// may be absent.
ConnectionProfileInput read_file_entry(const json::Json& entry) {
  json::Record r(entry, "FileEntry");
  ConnectionProfileInput in;
  const auto* name = r.find("name");
  const auto* source = r.find("source");
  if (name == nullptr) json::missing_field("name");
  if (source == nullptr) json::missing_field("source");
  in.name = json::read_string(*name);
  in.color = r.opt_string("color");
  in.source = read_connection_source(*source);
  in.database = r.opt_string("database");
  in.username = r.opt_string("username");
  in.password = opt_secret(r, "password");
  // Without the key, the input keeps its default TLS options; "advanced" works the same way.
  if (const auto* t = r.find("tls")) in.tls = read_tls_options(*t);
  // Null is accepted here because the export writes it for a profile without a tunnel.
  if (const auto* s = r.find("sshTunnel"); s != nullptr && !s->is_null()) in.ssh_tunnel = read_ssh_tunnel_options(*s);
  in.ssh_password = opt_secret(r, "sshPassword");
  in.ssh_key_passphrase = opt_secret(r, "sshKeyPassphrase");
  if (const auto* a = r.find("advanced")) in.advanced = read_advanced_options(*a);
  return in;
}

}  // namespace pelmora
