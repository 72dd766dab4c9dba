#pragma once
// Backing up one database with pg_dump into a file or a folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "dump/backup_types.hpp"
#include "dump/tool_run.hpp"
#include "error/result.hpp"

namespace pelmora {

struct AppState;

struct DumpArgs {
  std::string session_id;
  std::string database;
  DumpOptions options;
  std::string dest_path;
  std::string execution_id;
  static constexpr auto fields() {
    using A = DumpArgs;
    return std::tuple{field("sessionId", &A::session_id), field("database", &A::database),
                      field("options", &A::options), field("destPath", &A::dest_path),
                      field("executionId", &A::execution_id)};
  }
};

// Compression above 9 and a jobs count of 0 are refused.
Status check_dump_options(const DumpOptions& options);
// pg_dump's arguments, writing to `file`; the connection and the database travel in the environment.
std::vector<std::string> dump_arguments(const DumpOptions& options, const std::string& file);

// The backup's size: a file's own, or the sum below a folder; 0 for what cannot be read.
std::uint64_t output_size(const std::filesystem::path& path);

// The dump is written under a temporary name beside the destination and moved into place only once
// pg_dump has succeeded, so a failed or cancelled run leaves whatever was there before untouched and
// nothing of its own behind.
Task<Result<DumpResult>> run_pg_dump(AppState& state, DumpArgs args, ToolProgressSink on_progress);

}  // namespace pelmora
