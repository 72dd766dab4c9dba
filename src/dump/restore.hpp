#pragma once
// Restoring a backup into a database: psql for a plain SQL file, pg_restore for the archive formats.
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "dump/backup_types.hpp"
#include "dump/tool_run.hpp"
#include "error/result.hpp"

namespace pelmora {

struct AppState;

struct RestoreArgs {
  std::string session_id;
  std::string database;
  std::string source_path;
  RestoreOptions options;
  std::string execution_id;
  static constexpr auto fields() {
    using A = RestoreArgs;
    return std::tuple{field("sessionId", &A::session_id), field("database", &A::database),
                      field("sourcePath", &A::source_path), field("options", &A::options),
                      field("executionId", &A::execution_id)};
  }
};

// What a file or folder holds, by its first bytes (or its toc.dat for a folder).
Result<BackupFormat> detect_backup_format(const std::filesystem::path& path);

// psql's arguments for a plain SQL file, and the note naming the options that do not apply to one.
std::vector<std::string> psql_restore_arguments(const RestoreOptions& o, const std::string& database,
                                                const std::string& source);
std::optional<std::string> plain_ignored_options_note(const RestoreOptions& o);
// pg_restore's arguments for an archive; conflicting options are refused.
Result<std::vector<std::string>> pg_restore_arguments(const RestoreOptions& o, BackupFormat format,
                                                      const std::string& database, const std::string& source);

inline constexpr const char* kReadOnlyRestoreRefusal =
    "This connection is read-only, so nothing can be restored through it. Edit the connection and turn read-only "
    "off to restore a backup.";

Task<Result<RestoreResult>> run_restore(AppState& state, RestoreArgs args, ToolProgressSink on_progress);

}  // namespace pelmora
