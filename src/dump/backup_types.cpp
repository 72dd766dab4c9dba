/*
 * Reads the JSON options of the dump and restore commands into records and writes their results
 * back as JSON. Options come either as an object with named members or as an array in a fixed
 * order, and both forms fill the same record. The array form needs each element to be present,
 * while the object form leaves missing members at the record's defaults, apart from the dump
 * format, which must be given.
 */
#include "dump/backup_types.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace pelmora {

namespace {

// The position in these tables is the enum's value: "plain" is at index 1 and so becomes
// BackupFormat::Plain. Reordering one side alone would silently swap formats.
constexpr std::array<std::string_view, 4> kFormats = {"custom", "plain", "directory", "tar"};
constexpr std::array<std::string_view, 3> kContents = {"all", "schema_only", "data_only"};

// A unit variant: its name as a string, or an object whose one member is the name with null.
template <std::size_t N>
std::size_t read_variant(const json::Json& v, const std::array<std::string_view, N>& names, std::string_view what) {
  // Both "plain" and {"plain": null} give the name plain, and with kFormats the index 1. The match
  // is exact, including case.
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = v.begin().key();
  } else {
    json::invalid_type(v, fmt::format("enum {}", what));
  }
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return i;
  // Reached only when no name matched; the call must not come back, since there is no index left
  // to return.
  json::unknown_variant(name, std::vector<std::string_view>(names.begin(), names.end()));
}

// A null pointer stands for a member missing from an object; it and a JSON null both mean no value
// was given.
std::optional<std::uint8_t> read_opt_u8(const json::Json* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  // The range is checked before the cast below, which would turn 256 into 0.
  if (v->is_number_integer() && (v->get<std::int64_t>() < 0 || v->get<std::int64_t>() > 255))
    json::invalid_value(*v, "u8");
  const auto n = json::read_u64(*v);
  return static_cast<std::uint8_t>(n);
}

// Treats a missing member and null as read_opt_u8 does; the range is left to read_u32.
std::optional<std::uint32_t> read_opt_u32(const json::Json* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  return json::read_u32(*v);
}

// The array form has no names to go by, so its length has to match exactly; a missing or extra
// element would make the meaning of the positions doubtful.
void check_array_length(const json::Json& v, std::size_t wanted, std::string_view record) {
  if (v.size() < wanted) json::invalid_length(v.size(), fmt::format("struct {} with {} elements", record, wanted));
  if (v.size() > wanted) throw json::ReadError("fewer elements in array");
}

}  // namespace

// The views come from string literals, so data() ends in a null character and stays valid for the
// whole run of the program.
const char* backup_format_text(BackupFormat format) { return kFormats[static_cast<std::size_t>(format)].data(); }

BackupFormat read_backup_format(const json::Json& v) {
  return static_cast<BackupFormat>(read_variant(v, kFormats, "BackupFormat"));
}

BackupContent read_backup_content(const json::Json& v) {
  return static_cast<BackupContent>(read_variant(v, kContents, "BackupContent"));
}

// Neither form has defaults: a table needs both its schema and its name.
TableRef read_table_ref(const json::Json& v) {
  if (v.is_array()) {
    check_array_length(v, 2, "TableRef");
    return TableRef{json::read_string(v[0]), json::read_string(v[1])};
  }
  json::Record r(v, "TableRef");
  return TableRef{json::read_string(r.required("schema")), json::read_string(r.required("name"))};
}

DumpOptions read_dump_options(const json::Json& v) {
  DumpOptions o;
  if (v.is_array()) {
    // All 10 elements are needed even when the last two are unset; those are then passed as null.
    check_array_length(v, 10, "DumpOptions");
    o.format = read_backup_format(v[0]);
    o.content = read_backup_content(v[1]);
    o.schemas = json::read_string_list(v[2]);
    o.tables = json::read_list(v[3], read_table_ref);
    o.exclude_data = json::read_list(v[4], read_table_ref);
    o.no_owner = json::read_bool(v[5]);
    o.no_privileges = json::read_bool(v[6]);
    o.clean = json::read_bool(v[7]);
    o.compression = read_opt_u8(&v[8]);
    o.jobs = read_opt_u32(&v[9]);
    return o;
  }
  // Only format is required here. A member that is absent isn't touched, so the initial value in
  // DumpOptions holds; {"format": "tar"} alone is a full set of options.
  json::Record r(v, "DumpOptions");
  o.format = read_backup_format(r.required("format"));
  if (const auto* m = r.find("content")) o.content = read_backup_content(*m);
  if (const auto* m = r.find("schemas")) o.schemas = json::read_string_list(*m);
  if (const auto* m = r.find("tables")) o.tables = json::read_list(*m, read_table_ref);
  if (const auto* m = r.find("excludeData")) o.exclude_data = json::read_list(*m, read_table_ref);
  if (const auto* m = r.find("noOwner")) o.no_owner = json::read_bool(*m);
  if (const auto* m = r.find("noPrivileges")) o.no_privileges = json::read_bool(*m);
  if (const auto* m = r.find("clean")) o.clean = json::read_bool(*m);
  // A null result from find() can be passed straight on, as the helper reads it as no value.
  o.compression = read_opt_u8(r.find("compression"));
  o.jobs = read_opt_u32(r.find("jobs"));
  return o;
}

void to_json(json::Json& j, const DumpResult& r) {
  j = json::Json::object();
  j["path"] = r.path;
  j["bytes"] = r.bytes;
  j["elapsedMs"] = r.elapsed_ms;
  j["warnings"] = r.warnings;
}

// The positions of the array form differ from those of DumpOptions, so the two lists must be kept
// apart. In the object form nothing is required: an empty object gives the defaults.
RestoreOptions read_restore_options(const json::Json& v) {
  RestoreOptions o;
  if (v.is_array()) {
    check_array_length(v, 8, "RestoreOptions");
    o.content = read_backup_content(v[0]);
    o.clean = json::read_bool(v[1]);
    o.create = json::read_bool(v[2]);
    o.no_owner = json::read_bool(v[3]);
    o.no_privileges = json::read_bool(v[4]);
    o.single_transaction = json::read_bool(v[5]);
    o.exit_on_error = json::read_bool(v[6]);
    o.jobs = read_opt_u32(&v[7]);
    return o;
  }
  json::Record r(v, "RestoreOptions");
  if (const auto* m = r.find("content")) o.content = read_backup_content(*m);
  if (const auto* m = r.find("clean")) o.clean = json::read_bool(*m);
  if (const auto* m = r.find("create")) o.create = json::read_bool(*m);
  if (const auto* m = r.find("noOwner")) o.no_owner = json::read_bool(*m);
  if (const auto* m = r.find("noPrivileges")) o.no_privileges = json::read_bool(*m);
  if (const auto* m = r.find("singleTransaction")) o.single_transaction = json::read_bool(*m);
  if (const auto* m = r.find("exitOnError")) o.exit_on_error = json::read_bool(*m);
  o.jobs = read_opt_u32(r.find("jobs"));
  return o;
}

void to_json(json::Json& j, const RestoreResult& r) {
  j = json::Json::object();
  // Written with the same names that read_backup_format accepts, so the text can be read back.
  j["format"] = backup_format_text(r.format);
  j["elapsedMs"] = r.elapsed_ms;
  j["warnings"] = r.warnings;
  j["errors"] = r.errors;
}

}  // namespace pelmora
