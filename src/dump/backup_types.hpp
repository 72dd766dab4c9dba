/*
 * Plain data that passes between the JSON side and the code running the client tools: the read
 * functions build the option records, and the to_json functions write the results. The initial
 * values of the option members also serve as the defaults for members left out of a JSON object,
 * so changing one changes what a command does. The read_json overloads only forward to the
 * readers, chosen by their tag type.
 */
#pragma once
// The records of dump and restore: backup formats and contents, the options of both commands and
// their answers, with their JSON forms.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/read.hpp"

namespace pelmora {

// The values index the name tables in backup_types.cpp, so a new one needs its name at the same
// position there.
enum class BackupFormat { Custom, Plain, Directory, Tar };
enum class BackupContent { All, SchemaOnly, DataOnly };

const char* backup_format_text(BackupFormat format);
BackupFormat read_backup_format(const json::Json& v);
BackupContent read_backup_content(const json::Json& v);

struct TableRef {
  std::string schema;
  std::string name;
};
TableRef read_table_ref(const json::Json& v);

struct DumpOptions {
  BackupFormat format = BackupFormat::Custom;
  BackupContent content = BackupContent::All;
  std::vector<std::string> schemas;
  std::vector<TableRef> tables;
  // The rows of these tables are left out of the dump, while their definitions stay in.
  std::vector<TableRef> exclude_data;
  bool no_owner = false;
  bool no_privileges = false;
  bool clean = false;
  // Reading allows 0 to 255; check_dump_options narrows that to 0 to 9. Unset means pg_dump's own
  // default.
  std::optional<std::uint8_t> compression;
  // Reaches pg_dump only for a directory backup and from 2 upwards.
  std::optional<std::uint32_t> jobs;
};
DumpOptions read_dump_options(const json::Json& v);
inline DumpOptions read_json(const json::Json& v, Tag<DumpOptions>) { return read_dump_options(v); }

struct DumpResult {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t elapsed_ms = 0;
  std::vector<std::string> warnings;
};
void to_json(json::Json& j, const DumpResult& r);

struct RestoreOptions {
  BackupContent content = BackupContent::All;
  bool clean = false;
  bool create = false;
  bool no_owner = false;
  bool no_privileges = false;
  bool single_transaction = false;
  bool exit_on_error = false;
  std::optional<std::uint32_t> jobs;
};
RestoreOptions read_restore_options(const json::Json& v);
inline RestoreOptions read_json(const json::Json& v, Tag<RestoreOptions>) { return read_restore_options(v); }

struct RestoreResult {
  BackupFormat format = BackupFormat::Plain;
  std::uint64_t elapsed_ms = 0;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
};
void to_json(json::Json& j, const RestoreResult& r);

}  // namespace pelmora
