/*
 * Rewrites a database error from COPY so that its message names a line of the CSV file. The
 * server's line number is read from its context; in pass-through it is used directly, while in
 * re-encoding the file is read and re-encoded again until the line count reaches it. When no line
 * can be found, the error still goes back with the context added, just without the line in front.
 */
#include "csv_import/copy_error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "csv_import/copy_encoding.hpp"
#include "csv_import/csv_file.hpp"

namespace pelmora {

namespace {

// The number after the first "line " of the server's context, when it has one that fits.
std::optional<std::uint64_t> context_line(const std::string& context) {
  const auto at = context.find("line ");
  if (at == std::string::npos) return std::nullopt;
  const char* begin = context.data() + at + 5;
  const char* end = context.data() + context.size();
  const char* digits_end = begin;
  while (digits_end < end && *digits_end >= '0' && *digits_end <= '9') ++digits_end;
  if (digits_end == begin) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(begin, digits_end, n);
  if (ec != std::errc{} || p != digits_end) return std::nullopt;
  return n;
}

// The file line of the record whose re-encoded line the server counted as line `n`.
std::optional<std::uint64_t> replayed_line(std::uint64_t n, const std::string& path, const CsvOptions& options,
                                           const std::vector<std::size_t>& indices) {
  auto file = open_csv_file(path);
  if (!file.ok()) return std::nullopt;
  auto reader = build_csv_reader(std::move(file).value(), options);
  if (!reader.ok()) return std::nullopt;
  CsvRecord record;
  std::string scratch;
  std::uint64_t total = 0;
  bool first = true;
  for (;;) {
    auto got = reader->read(record);
    if (!got.ok() || !got.value()) return std::nullopt;
    // The header adds nothing to the count, because the re-encoded data is sent with HEADER false.
    if (first && options.header) {
      first = false;
      continue;
    }
    first = false;
    scratch.clear();
    write_copy_csv_line(record, indices, options.null_string, scratch);
    total += static_cast<std::uint64_t>(std::count(scratch.begin(), scratch.end(), '\n'));
    if (total >= n) return record.line() > 0 ? std::optional<std::uint64_t>(record.line()) : std::nullopt;
  }
}

}  // namespace

AppError map_copy_error(const AppError& error, const std::optional<std::string>& server_context,
                        const std::string& path, const CsvOptions& options,
                        const std::optional<std::vector<std::size_t>>& indices) {
  const auto* db = error.db();
  // Without a SQLSTATE or a server context there is nothing to map, so the error passes unchanged.
  if (error.kind() != AppErrorKind::Database || db == nullptr || !db->code || !server_context) return error;
  DbErrorDetails details = *db;
  const auto& context = *server_context;
  if (auto n = context_line(context)) {
    std::optional<std::uint64_t> file_line;
    if (!indices) file_line = n;
    else file_line = replayed_line(*n, path, options, *indices);
    if (file_line) details.message = fmt::format("Line {}: {}", *file_line, details.message);
  }
  // The context keeps the server's own line number, which after re-encoding can differ from the
  // one in the message.
  const auto note = fmt::format("CONTEXT: {}", context);
  details.detail = details.detail ? fmt::format("{}\n{}", *details.detail, note) : note;
  return AppError::database(std::move(details));
}

}  // namespace pelmora
