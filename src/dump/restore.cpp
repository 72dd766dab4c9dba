/*
 * Restores a backup by running a PostgreSQL client program as a child process: psql for plain SQL,
 * pg_restore for the archive formats. run_restore lets prepare settle the session, the backup's
 * format and the program first, so a refusal there happens before anything is registered or
 * started. The execution id is then registered, restore_registered builds the arguments and runs
 * the tool, and the id is unregistered whatever the outcome. Failures travel back as Result
 * values, while statements the tool skipped over come back inside a successful result.
 */
#include "dump/restore.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "dump/tool_discovery.hpp"
#include "logging/command_log.hpp"
#include "logging/log.hpp"
#include "pg/connect/session.hpp"
#include "state/app_state.hpp"
#include "state/session_lookup.hpp"
#include "util/files.hpp"

namespace pelmora {

namespace fs = std::filesystem;

// Plain is the fallback for a file that matches no known signature, an empty file included, so it
// does not prove that the content is SQL.
Result<BackupFormat> detect_backup_format(const fs::path& path) {
  std::error_code ec;
  // A path that cannot be examined does not count as a directory, so it goes on to the open below
  // and a failure there is what the caller gets.
  if (fs::is_directory(fs::status(path, ec))) {
    if (fs::is_regular_file(fs::status(path / "toc.dat", ec))) return BackupFormat::Directory;
    return AppError::tool("This folder isn't a pg_dump directory backup: it has no toc.dat.");
  }
  PELMORA_TRY(const int fd, open_regular_file(path));
  char head[512];
  std::size_t n = 0;
  // One read may return fewer bytes than asked for, so this repeats until 512 bytes are in or the
  // file ends.
  while (n < sizeof head) {
    const auto got = ::read(fd, head + n, sizeof head - n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // close may overwrite errno, so the read's error is kept first.
      const int e = errno;
      ::close(fd);
      return AppError::io_from_errno(e);
    }
    if (got == 0) break;
    n += static_cast<std::size_t>(got);
  }
  ::close(fd);
  const std::string_view bytes(head, n);
  if (bytes.starts_with("PGDMP")) return BackupFormat::Custom;
  // A tar archive starts with a header block that holds the first member's name at offset 0 and
  // "ustar" at offsets 257 to 261, hence the minimum of 262 bytes. The explicit length 8 includes
  // the zero byte after the name, so a longer name such as "toc.dat.old" does not match.
  if (n >= 262 && bytes.starts_with(std::string_view("toc.dat\0", 8)) && bytes.substr(257, 5) == "ustar")
    return BackupFormat::Tar;
  if (bytes.starts_with("\x1f\x8b"))
    return AppError::tool("This file is gzip-compressed. Decompress it first, then restore the result.");
  return BackupFormat::Plain;
}

std::vector<std::string> psql_restore_arguments(const RestoreOptions& o, const std::string& database,
                                                const std::string& source) {
  // --no-psqlrc keeps a user's startup file from changing the run. Without ON_ERROR_STOP psql
  // would carry on after a failed statement and still exit with 0.
  std::vector<std::string> a{"--no-psqlrc", "--no-password", "--set=ON_ERROR_STOP=1",
                             fmt::format("--dbname={}", quote_conninfo_value(database))};
  // Together with ON_ERROR_STOP this undoes the earlier statements when one fails, unless the
  // script commits by itself.
  if (o.single_transaction) a.emplace_back("--single-transaction");
  a.push_back(fmt::format("--file={}", source));
  return a;
}

// Clean with 4 jobs gives "A SQL file runs as it is: ignored drop objects first, parallel jobs."
// Single transaction is not listed because psql honours it, and a jobs count of 1 asks for nothing
// special.
std::optional<std::string> plain_ignored_options_note(const RestoreOptions& o) {
  std::vector<std::string_view> ignored;
  if (o.clean) ignored.emplace_back("drop objects first");
  if (o.create) ignored.emplace_back("create the database");
  if (o.content != BackupContent::All) ignored.emplace_back("schema only / data only");
  if (o.no_owner) ignored.emplace_back("skip owners");
  if (o.no_privileges) ignored.emplace_back("skip privileges");
  if (o.jobs && *o.jobs >= 2) ignored.emplace_back("parallel jobs");
  if (ignored.empty()) return std::nullopt;
  return fmt::format("A SQL file runs as it is: ignored {}.", fmt::join(ignored, ", "));
}

Result<std::vector<std::string>> pg_restore_arguments(const RestoreOptions& o, BackupFormat format,
                                                      const std::string& database, const std::string& source) {
  // CREATE DATABASE cannot run inside a transaction block.
  if (o.create && o.single_transaction)
    return AppError::invalid_input("\"Create the database\" and \"Single transaction\" can't be combined");
  // A data-only restore would not recreate the objects that were dropped.
  if (o.content == BackupContent::DataOnly && o.clean)
    return AppError::invalid_input("\"Drop objects first\" can't be combined with data only");
  if (o.jobs && *o.jobs == 0) return AppError::invalid_input("jobs must be at least 1");
  std::vector<std::string> a{"--verbose", "--no-password", fmt::format("--dbname={}", quote_conninfo_value(database))};
  // --if-exists keeps the drops from failing on objects the target database lacks; pg_restore
  // accepts it only along with --clean.
  if (o.clean) {
    a.emplace_back("--clean");
    a.emplace_back("--if-exists");
  }
  if (o.create) a.emplace_back("--create");
  if (o.content == BackupContent::SchemaOnly) a.emplace_back("--schema-only");
  if (o.content == BackupContent::DataOnly) a.emplace_back("--data-only");
  if (o.no_owner) a.emplace_back("--no-owner");
  if (o.no_privileges) a.emplace_back("--no-privileges");
  // Parallel workers use separate connections and cannot share one transaction, so single
  // transaction wins over jobs. pg_restore cannot restore a tar archive in parallel either, so 4
  // jobs with Tar are dropped without an error.
  if (o.single_transaction) {
    a.emplace_back("--single-transaction");
  } else if (o.jobs && *o.jobs >= 2 && format != BackupFormat::Tar) {
    a.push_back(fmt::format("--jobs={}", *o.jobs));
  }
  if (o.exit_on_error) a.emplace_back("--exit-on-error");
  // Ends the options, so a source path that starts with a dash is still read as a path.
  a.emplace_back("--");
  a.push_back(source);
  return a;
}

namespace {

// Holding the session here keeps it, its configuration and its label alive for the whole run.
struct Prepared {
  std::shared_ptr<Session> session;
  BackupFormat format;
  PgToolEntry tool;
};

Task<Result<Prepared>> prepare(AppState& state, const RestoreArgs& args) {
  PELMORA_CO_TRY(auto session, co_await get_session(state, args.session_id));
  // Checked before the source is read or any program is probed.
  if (session->config->read_only) co_return AppError::tool(kReadOnlyRestoreRefusal);
  PELMORA_CO_TRY(auto format, detect_backup_format(args.source_path));
  auto tools = co_await find_pg_tools();
  const bool plain = format == BackupFormat::Plain;
  const auto& list = plain ? tools.psql : tools.pg_restore;
  if (list.empty())
    co_return AppError::tool(fmt::format("{} wasn't found. Install the PostgreSQL client tools and try again.",
                                         plain ? "psql" : "pg_restore"));
  // find_pg_tools sorts each list by newest major version, so the front entry is the newest copy
  // found.
  co_return Prepared{std::move(session), format, list.front()};
}

// Has several early exits, so it leaves unregistering the execution id to run_restore.
Task<Result<RestoreResult>> restore_registered(const RestoreArgs& args, const Prepared& p, CancelHandles cancel,
                                               ToolProgressSink on_progress) {
  const bool plain = p.format == BackupFormat::Plain;
  std::vector<std::string> arguments;
  if (plain) {
    arguments = psql_restore_arguments(args.options, args.database, args.source_path);
  } else {
    PELMORA_CO_TRY(auto archive_args, pg_restore_arguments(args.options, p.format, args.database, args.source_path));
    arguments = std::move(archive_args);
  }
  ToolRunRequest request{
      args.execution_id, plain ? ToolKind::Psql : ToolKind::PgRestore, p.tool.path, std::move(arguments),
      libpq_env_for_connection(connection_host_port_lists(*p.session->config), args.database, p.tool.major)};
  const auto started = std::chrono::steady_clock::now();
  auto run = co_await run_client_tool(std::move(request), std::move(cancel), std::move(on_progress));
  if (!run.ok()) co_return run.take_error();
  auto& outcome = run.value();
  const bool clean_exit = outcome.exit.exited && outcome.exit.code == 0;
  // An unclean exit is still a success when the outcome says errors were ignored; the caller then
  // finds them in the result's errors.
  if (!clean_exit && !outcome.errors_ignored) co_return child_exit_message(outcome, plain ? "psql" : "pg_restore");

  RestoreResult result;
  result.format = p.format;
  result.elapsed_ms = elapsed_ms(std::chrono::steady_clock::now() - started);
  if (plain) {
    if (auto note = plain_ignored_options_note(args.options)) result.warnings.push_back(std::move(*note));
  }
  for (auto& w : outcome.warnings) result.warnings.push_back(std::move(w));
  result.errors = std::move(outcome.errors);
  co_return result;
}

}  // namespace

Task<Result<RestoreResult>> run_restore(AppState& state, RestoreArgs args, ToolProgressSink on_progress) {
  auto prepared = co_await prepare(state, args);
  if (!prepared.ok()) co_return prepared.take_error();

  const OpTarget target{"restore", args.database, std::nullopt};
  const auto& label = prepared.value().session->label;
  // From here to the unregister call there is no early return, so the id cannot stay registered
  // after the run.
  auto cancel = register_running_child(state, args.execution_id);
  const auto registered = std::chrono::steady_clock::now();
  auto result = co_await restore_registered(args, prepared.value(), std::move(cancel), std::move(on_progress));
  unregister_running_child(state, args.execution_id);
  const auto ms = elapsed_ms(std::chrono::steady_clock::now() - registered);
  if (result.ok()) {
    log::info(log::target::dump, "{} [{}] finished in {} ms; {} statements failed", target.display(), label, ms,
              result.value().errors.size());
  } else {
    log::warn(log::target::dump, "{} [{}] failed after {} ms (details not logged)", target.display(), label, ms);
  }
  co_return result;
}

}  // namespace pelmora
