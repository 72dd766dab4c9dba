/*
 * Turns a connections file into entries, shows them as a preview and saves the wanted ones as new
 * profiles. Preview and import both go through parse_connections_file, which tells the two
 * accepted formats apart, so an index given by the preview names the same entry when the import
 * reads the same content. An entry that can't be read stays in the list as an error text, which
 * keeps the positions of the others. The import then sends its candidates one by one through
 * build_profile_from_input and persist_profiles.
 */
#include "connection/connections_import.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "connection/connection_target.hpp"
#include "connection/connections_export.hpp"
#include "connection/profile_store.hpp"
#include "json/read.hpp"
#include "logging/command_log.hpp"
#include "logging/log.hpp"
#include "models/masked_address.hpp"
#include "util/files.hpp"

namespace pelmora {

// An absent warning or error is written as null, so every entry has the same six members.
void to_json(json::Json& j, const ImportPreviewEntry& e) {
  j = json::Json::object();
  j["index"] = e.index;
  j["name"] = e.name;
  j["address"] = e.address;
  j["warning"] = e.warning ? json::Json(*e.warning) : json::Json(nullptr);
  j["error"] = e.error ? json::Json(*e.error) : json::Json(nullptr);
  j["exists"] = e.exists;
}

void to_json(json::Json& j, const ConnectionsImportResult& r) {
  j = json::Json::object();
  j["imported"] = r.imported;
  j["errors"] = r.errors;
  j["warnings"] = r.warnings;
}

// Throws through json::invalid_type when the value is not an array. An empty array is accepted and
// gives a selection that imports nothing, unlike an absent selection, which imports everything.
ImportSelection read_json(const json::Json& v, Tag<ImportSelection>) {
  if (!v.is_array()) json::invalid_type(v, "a sequence");
  ImportSelection s;
  for (const auto& e : v) s.indexes.push_back(json::read_u64(e));
  return s;
}

namespace {

std::vector<ImportEntry> read_own_document(const json::Json& connections) {
  std::vector<ImportEntry> out;
  for (std::size_t p = 0; p < connections.size(); ++p) {
    const auto& element = connections[p];
    // The label is settled before the entry is read, so the error text can still name an entry
    // whose reading fails. The second element without a string "name" is called "Imported
    // connection 2".
    std::string label = fmt::format("Imported connection {}", p + 1);
    if (element.is_object()) {
      auto it = element.find("name");
      if (it != element.end() && it->is_string()) label = it->get<std::string>();
    }
    // Caught per element: one bad connection becomes an error entry in its own position and the
    // rest are still read.
    try {
      out.emplace_back(ImportCandidate{read_file_entry(element), std::nullopt});
    } catch (const json::ReadError& e) {
      out.emplace_back(fmt::format("\"{}\" can't be read: {}", label, e.what()));
    }
  }
  return out;
}

// Only a URI goes through masked_address; a manual source is shown as host and port, for example
// "db.local:5432".
std::string address_of(const ConnectionSource& source) {
  if (source.kind == SourceKind::Manual) return fmt::format("{}:{}", source.host, source.port);
  return masked_address(source.uri);
}

Result<std::vector<ImportEntry>> read_entries(const std::string& src_path) {
  PELMORA_TRY(auto bytes, read_chosen_file(src_path, kMaxImportFileBytes));
  return parse_connections_file(bytes);
}

}  // namespace

Result<std::vector<ImportEntry>> parse_connections_file(std::string_view bytes) {
  json::Json doc;
  try {
    doc = json::parse_text(bytes);
  } catch (const json::ReadError& e) {
    return AppError::invalid_input(fmt::format("not a recognized connections file: {}", e.what()));
  }
  // The program's own format is tried first, by its exact `type` text. Once that matches, a bad
  // version or `connections` is reported as such and the file is not tried as pgAdmin's.
  if (doc.is_object()) {
    auto type = doc.find("type");
    if (type != doc.end() && type->is_string() && type->get<std::string>() == kExportType) {
      try {
        return read_own_document(read_export_file(doc));
      } catch (const json::ReadError& e) {
        return AppError::invalid_input(fmt::format("not a recognized connections file: {}", e.what()));
      }
    }
    auto servers = doc.find("Servers");
    if (servers != doc.end() && servers->is_object()) return read_pgadmin_servers(*servers);
  }
  return AppError::invalid_input(kUnrecognizedFile);
}

Result<std::vector<ImportPreviewEntry>> preview_import_file(ProfileState& state, const std::string& src_path) {
  // The body is a lambda so that each early return made by PELMORA_TRY still passes through the
  // single log_if_failed call below.
  auto body = [&]() -> Result<std::vector<ImportPreviewEntry>> {
    PELMORA_TRY(auto bytes, read_chosen_file(src_path, kMaxImportFileBytes));
    std::set<std::string> names;
    for (const auto& p : list_profiles(state)) names.insert(p.name);
    PELMORA_TRY(auto entries, parse_connections_file(bytes));
    std::vector<ImportPreviewEntry> out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      ImportPreviewEntry e;
      e.index = i;
      // An entry with an error keeps an empty name and address and `exists` false; only its index
      // and error are filled.
      if (const auto* error = std::get_if<std::string>(&entries[i])) {
        e.error = *error;
      } else {
        const auto& c = std::get<ImportCandidate>(entries[i]);
        e.name = c.input.name;
        e.address = address_of(c.input.source);
        e.warning = c.warning;
        // This is information for the user only: the import doesn't compare names, so importing
        // such an entry adds a second profile with the same name.
        e.exists = names.count(c.input.name) > 0;
      }
      out.push_back(std::move(e));
    }
    return out;
  };
  return log_if_failed("preview_connections_import", body());
}

Result<ConnectionsImportResult> import_connections_file(ProfileState& state, const std::string& src_path,
                                                        const std::optional<ImportSelection>& selected) {
  auto body = [&]() -> Result<ConnectionsImportResult> {
    PELMORA_TRY(auto entries, read_entries(src_path));
    // A set makes repeated indexes count once, and an index past the last entry simply matches
    // nothing. With 3 entries, the selection 1, 1, 7 imports just the second entry.
    std::set<std::uint64_t> wanted;
    if (selected) wanted.insert(selected->indexes.begin(), selected->indexes.end());
    ConnectionsImportResult result;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (selected && wanted.count(i) == 0) continue;
      // An unreadable entry is recorded and skipped, whereas a failure to build or save a profile
      // further down ends the import with that error.
      if (auto* error = std::get_if<std::string>(&entries[i])) {
        result.errors.push_back(*error);
        continue;
      }
      auto& c = std::get<ImportCandidate>(entries[i]);
      // Must come before the build step, which moves c.input away and the name with it.
      if (c.warning) result.warnings.push_back(fmt::format("{}: {}", c.input.name, *c.warning));
      // Without an id build_profile_from_input makes a new one, so an import adds a profile and
      // doesn't replace a saved one.
      c.input.id.reset();
      PELMORA_TRY(auto built, build_profile_from_input(state, std::move(c.input)));
      PELMORA_TRY(auto saved, persist_profiles(state, std::move(built)));
      log::info(log::target::commands, "imported connection {} at {}; user set: {}, password saved: {}",
                fmt::format("\"{}\" ({})", saved.name, saved.id), describe_connection_target(saved),
                saved.username ? "yes" : "no", saved.has_password ? "yes" : "no");
      ++result.imported;
    }
    // Entries left out by the selection appear in none of these counts.
    log::info(log::target::commands, "imported {} connections, {} skipped with errors, {} with warnings",
              result.imported, result.errors.size(), result.warnings.size());
    for (const auto& e : result.errors) log::warn(log::target::commands, "import error: {}", e);
    for (const auto& w : result.warnings) log::warn(log::target::commands, "import warning: {}", w);
    return result;
  };
  return log_if_failed("import_connections", body());
}

}  // namespace pelmora
