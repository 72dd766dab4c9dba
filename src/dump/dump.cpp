/*
 * Runs pg_dump for a session and puts the result at the chosen path. run_pg_dump first looks up
 * the session and a fitting tool, then registers the execution id for the length of the run so
 * that it can be cancelled. The dump is written under a temporary name beside the destination and
 * renamed only after pg_dump has exited with code 0, so a failed run leaves an existing backup in
 * place and its partial output is removed.
 */
#include "dump/dump.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "dump/tool_discovery.hpp"
#include "logging/command_log.hpp"
#include "logging/log.hpp"
#include "pg/connect/session.hpp"
#include "pg/mod/quoting.hpp"
#include "state/app_state.hpp"
#include "state/session_lookup.hpp"
#include "util/uuid.hpp"

namespace pelmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPoolerWarning =
    "This connection is in pooler (transaction) mode. pg_dump needs a session-mode connection, so the backup may "
    "be inconsistent or fail.";

const char* format_letter(BackupFormat f) {
  switch (f) {
    case BackupFormat::Custom: return "c";
    case BackupFormat::Plain: return "p";
    case BackupFormat::Directory: return "d";
    case BackupFormat::Tar: return "t";
  }
  return "c";
}

// Refuses destinations the finished dump could not be moved onto, before pg_dump spends its time.
Status check_destination(const fs::path& dest, BackupFormat format) {
  std::error_code ec;
  const auto st = fs::status(dest, ec);
  // A path that doesn't exist yet is fine for all formats.
  if (!fs::exists(st)) return ok_status();
  const bool folder = fs::is_directory(st);
  if (format == BackupFormat::Directory) {
    if (!folder)
      return AppError::tool(
          fmt::format("{} is a file. A directory backup needs a new or empty folder.", dest.string()));
    // A rename can replace an empty folder on POSIX systems but not one with entries; a folder
    // that can't be listed is refused as well.
    if (!fs::is_empty(dest, ec) || ec)
      return AppError::tool(fmt::format(
          "The folder {} isn't empty. Choose a new or empty folder for a directory backup.", dest.string()));
    return ok_status();
  }
  if (folder) return AppError::tool(fmt::format("{} is a folder. Choose a file to save the backup to.", dest.string()));
  return ok_status();
}

// Stays in the destination's folder so that the rename doesn't have to cross file systems. For
// shop.dump the name looks like .shop.dump.1a2b3c4d.partial; the random part keeps two runs to the
// same destination apart.
fs::path partial_path(const fs::path& dest) {
  const auto name = dest.filename().string();
  return dest.parent_path() / fmt::format(".{}.{}.partial", name.empty() ? "backup" : name, new_uuid_v4().substr(0, 8));
}

// pg_dump's messages name the file it was given; the user knows the destination.
std::string with_destination(std::string text, const std::string& partial, const std::string& dest) {
  // The search goes on after the inserted text, so a replacement isn't scanned again.
  for (auto at = text.find(partial); at != std::string::npos; at = text.find(partial, at + dest.size()))
    text.replace(at, partial.size(), dest);
  return text;
}

// Holding the shared pointer keeps the session alive while the tool runs, even if it is dropped
// elsewhere.
struct Prepared {
  std::shared_ptr<Session> session;
  PgToolEntry tool;
};

Task<Result<Prepared>> prepare(AppState& state, const DumpArgs& args) {
  PELMORA_CO_TRY(auto session, co_await get_session(state, args.session_id));
  auto tools = co_await find_pg_tools();
  if (tools.pg_dump.empty())
    co_return AppError::tool("pg_dump wasn't found. Install the PostgreSQL client tools and try again.");
  // Takes the first entry, and the message below calls it the newest, so this relies on the order
  // in which find_pg_tools lists them.
  auto tool = tools.pg_dump.front();
  // Version 15 is refused for a server of version 16, while 17 is accepted. When the server's
  // version is unknown or can't be parsed, the check is skipped and pg_dump decides.
  if (session->server_version) {
    if (auto server_major = parse_major_version(*session->server_version); server_major && tool.major < *server_major)
      co_return AppError::tool(fmt::format(
          "The newest pg_dump found is {}, older than this server ({}), and pg_dump won't back up a newer server. "
          "Install the PostgreSQL {} client tools.",
          tool.version, *session->server_version, *server_major));
  }
  co_return Prepared{std::move(session), std::move(tool)};
}

// The references to args and prepared belong to the frame of run_pg_dump, which waits for this
// task. Options and destination are checked first, before a process is started.
Task<Result<DumpResult>> dump_registered(const DumpArgs& args, const Prepared& prepared, CancelHandles cancel,
                                         ToolProgressSink on_progress) {
  PELMORA_CO_TRY(auto checked, check_dump_options(args.options));
  (void)checked;
  const fs::path dest(args.dest_path);
  PELMORA_CO_TRY(auto usable, check_destination(dest, args.options.format));
  (void)usable;

  const auto partial = partial_path(dest);
  ToolRunRequest request{args.execution_id, ToolKind::PgDump, prepared.tool.path,
                         dump_arguments(args.options, partial.string()),
                         libpq_env_for_connection(connection_host_port_lists(*prepared.session->config), args.database,
                                                  prepared.tool.major)};
  const auto started = std::chrono::steady_clock::now();
  auto run = co_await run_client_tool(std::move(request), std::move(cancel), std::move(on_progress));
  const auto ended = std::chrono::steady_clock::now();

  std::error_code ec;
  // Covers a tool that couldn't be run, one that ended without a normal exit, such as by a signal,
  // and one that exited with another code than 0. The exit code means something only after a
  // normal exit.
  if (!run.ok() || !run.value().exit.exited || run.value().exit.code != 0) {
    // remove_all is used because the partial output may be a file or, for the directory format, a
    // folder.
    fs::remove_all(partial, ec);
    if (!run.ok()) co_return run.take_error();
    auto failure = child_exit_message(run.value(), "pg_dump");
    co_return AppError::tool(with_destination(failure.text(), partial.string(), args.dest_path));
  }
  fs::rename(partial, dest, ec);
  if (ec) {
    // The error is built before the cleanup, which overwrites ec.
    const auto failure = AppError::io_from(ec);
    fs::remove_all(partial, ec);
    co_return failure;
  }

  DumpResult result;
  result.path = args.dest_path;
  result.bytes = output_size(dest);
  // Covers the tool's run alone; the time logged by run_pg_dump also includes the checks and the
  // rename.
  result.elapsed_ms = elapsed_ms(ended - started);
  if (prepared.session->config->pooler_mode) result.warnings.emplace_back(kPoolerWarning);
  // The warnings name the partial file too, so they get the same replacement as the error text.
  for (auto& w : run.value().warnings) result.warnings.push_back(with_destination(w, partial.string(), args.dest_path));
  co_return result;
}

}  // namespace

// Applies whatever the format is: level 12 is refused for a tar backup even though dump_arguments
// would leave it out. Unset values pass.
Status check_dump_options(const DumpOptions& options) {
  if (options.compression && *options.compression > 9)
    return AppError::invalid_input("compression level must be between 0 and 9");
  if (options.jobs && *options.jobs == 0) return AppError::invalid_input("jobs must be at least 1");
  return ok_status();
}

// Each entry is one whole argument. --no-password makes pg_dump fail instead of waiting at a
// password prompt.
std::vector<std::string> dump_arguments(const DumpOptions& o, const std::string& file) {
  std::vector<std::string> a{"--verbose", "--no-password", fmt::format("--format={}", format_letter(o.format)),
                             fmt::format("--file={}", file)};
  if (o.content == BackupContent::SchemaOnly) a.emplace_back("--schema-only");
  if (o.content == BackupContent::DataOnly) a.emplace_back("--data-only");
  // pg_dump reads this value as a pattern; the double quotes keep upper case and wildcard
  // characters literal, and a quote in the name is doubled, so My"S becomes "My""S".
  for (const auto& s : o.schemas) a.push_back(fmt::format("--schema=\"{}\"", escape_char(s, '"', "\"\"")));
  for (const auto& t : o.tables) a.push_back(fmt::format("--table={}", qualified_name(t.schema, t.name)));
  for (const auto& t : o.exclude_data)
    a.push_back(fmt::format("--exclude-table-data={}", qualified_name(t.schema, t.name)));
  if (o.no_owner) a.emplace_back("--no-owner");
  if (o.no_privileges) a.emplace_back("--no-privileges");
  // For the archive formats these clauses are chosen at restore time, so clean has no effect on
  // them here. pg_dump accepts --if-exists only together with --clean.
  if (o.format == BackupFormat::Plain && o.clean) {
    a.emplace_back("--clean");
    a.emplace_back("--if-exists");
  }
  // For plain and tar the level is dropped without an error.
  if (o.compression && (o.format == BackupFormat::Custom || o.format == BackupFormat::Directory))
    a.push_back(fmt::format("--compress={}", *o.compression));
  // pg_dump can run parallel jobs only for the directory format, and 1 is its default anyway.
  if (o.jobs && *o.jobs >= 2 && o.format == BackupFormat::Directory) a.push_back(fmt::format("--jobs={}", *o.jobs));
  return a;
}

// Adds up the files of a folder by calling itself for each entry. An entry that can't be read
// counts as 0 and a failed listing step ends the sum, so a problem here gives a smaller number and
// doesn't fail a finished dump.
std::uint64_t output_size(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec) return 0;
  if (!fs::is_directory(st)) {
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
  }
  std::uint64_t total = 0;
  fs::directory_iterator it(path, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    total += output_size(it->path());
  }
  return total;
}

// Takes args by value because a coroutine may outlive the caller's object, and the tasks below
// only hold references to it.
Task<Result<DumpResult>> run_pg_dump(AppState& state, DumpArgs args, ToolProgressSink on_progress) {
  auto prepared = co_await prepare(state, args);
  if (!prepared.ok()) co_return prepared.take_error();

  const OpTarget target{"pg_dump", args.database, std::nullopt};
  const auto& label = prepared.value().session->label;
  // Registered only after prepare has succeeded, so its early return has nothing to undo. The
  // result is kept in a variable so that the id is unregistered for successes and errors alike.
  auto cancel = register_running_child(state, args.execution_id);
  const auto registered = std::chrono::steady_clock::now();
  auto result = co_await dump_registered(args, prepared.value(), std::move(cancel), std::move(on_progress));
  unregister_running_child(state, args.execution_id);
  const auto ms = elapsed_ms(std::chrono::steady_clock::now() - registered);
  if (result.ok()) {
    log::info(log::target::dump, "{} [{}] wrote {} bytes in {} ms", target.display(), label, result.value().bytes, ms);
  } else {
    // The error text stays out of the log and reaches only the caller, through the result.
    log::warn(log::target::dump, "{} [{}] failed after {} ms (details not logged)", target.display(), label, ms);
  }
  co_return result;
}

}  // namespace pelmora
