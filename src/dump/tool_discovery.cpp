/*
 * Finds working copies of pg_dump, pg_restore and psql by collecting folders, keeping the regular
 * files with those names and running each one with "--version". find_pg_tools puts the candidates
 * of all three tools in one list, and probe_all runs them side by side against one shared
 * deadline. The answers keep the candidates' positions, so the list can be cut back into one range
 * per tool before each range is sorted. A candidate that cannot be started, is too slow or prints
 * no readable version simply drops out. Nothing is cached, so each search scans and probes again.
 */
#include "dump/tool_discovery.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "dump/tool_process.hpp"
#include "logging/log.hpp"
#include "runtime/first_of.hpp"
#include "util/files.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

namespace fs = std::filesystem;

namespace {

// The star stands for the version part, as in /usr/lib/postgresql/16/bin and /usr/pgsql-16/bin.
constexpr std::string_view kInstallPatterns[] = {"/usr/lib/postgresql/*/bin", "/usr/pgsql-*/bin"};
// The order must match the lists array in find_pg_tools, which pairs the two by index.
constexpr std::string_view kToolNames[] = {"pg_dump", "pg_restore", "psql"};
// Bounds the whole batch, since all probes share one deadline.
constexpr auto kProbeLimit = std::chrono::seconds(5);

// Two paths that resolve to the same file are probed once, under the path found first. If /a/psql
// links to /b/psql and /a is searched earlier, only /a/psql is kept, and it is kept unresolved.
std::vector<fs::path> candidates_for(std::string_view tool, const std::vector<fs::path>& folders) {
  std::vector<fs::path> accepted;
  std::vector<fs::path> seen;
  for (const auto& folder : folders) {
    auto candidate = folder / tool;
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(candidate, ec))) continue;
    if (note_canonical_path(seen, candidate)) accepted.push_back(std::move(candidate));
  }
  return accepted;
}

// The buffer is capped at 65536 bytes, so a program that prints without end cannot fill the
// memory; the read also completes when the cap is reached.
Task<std::string> read_to_end(asio::posix::stream_descriptor pipe) {
  std::string out;
  boost::system::error_code ec;
  co_await asio::async_read(pipe, asio::dynamic_buffer(out, 1 << 16), asio::redirect_error(asio::use_awaitable, ec));
  co_return out;  // end of file, or whatever came before a read error
}

// One probe: the output until the pipe closes, then the exit, all before the deadline.
Task<std::optional<PgToolEntry>> finish_probe(std::unique_ptr<ToolProcess> child, fs::path path,
                                              std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(Runtime::get().executor(), deadline);
  // The output is read before the exit is awaited, because a child facing a full pipe would block
  // and never exit.
  auto read = co_await first_of(read_to_end(child->take_stdout()), timer.async_wait(asio::use_awaitable));
  if (read.index() != 0) co_return std::nullopt;  // too slow: dropping the child kills it
  // Armed again with the same absolute time, so both waits share one limit: if reading took 4 of 5
  // seconds, the exit has 1 left.
  timer.expires_at(deadline);
  auto exit = co_await first_of(child->wait(), timer.async_wait(asio::use_awaitable));
  if (exit.index() != 0 || !std::get<0>(exit).ok()) co_return std::nullopt;
  co_return parse_version_output(std::get<0>(read), lossy_utf8(path.string()));
}

}  // namespace

void to_json(json::Json& j, const PgToolEntry& e) {
  j = json::Json::object();
  j["path"] = e.path;
  j["version"] = e.version;
  j["major"] = e.major;
}

void to_json(json::Json& j, const PgToolsInfo& info) {
  j = json::Json::object();
  j["pgDump"] = info.pg_dump;
  j["pgRestore"] = info.pg_restore;
  j["psql"] = info.psql;
  j["searched"] = info.searched;
}

// Either argument may be null. With "/opt/pg/bin" and a PATH of "/usr/bin::bin:/usr/bin" the
// result starts with /opt/pg/bin and /usr/bin: the empty piece and the relative "bin" are skipped,
// and the second /usr/bin is a duplicate.
std::vector<fs::path> tool_search_folders(const char* pg_bin_env, const char* path_env) {
  std::vector<fs::path> listed;
  auto usable = [](std::string_view folder) { return !folder.empty() && folder.front() == '/'; };
  if (pg_bin_env != nullptr && usable(pg_bin_env)) listed.emplace_back(pg_bin_env);
  if (path_env != nullptr) {
    std::string_view rest(path_env);
    for (;;) {
      const auto colon = rest.find(':');
      const auto piece = rest.substr(0, colon);
      if (usable(piece)) listed.emplace_back(piece);
      // The last piece has no colon after it, so the loop may end only after that piece has been
      // looked at.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (auto pattern : kInstallPatterns) {
    for (auto& folder : expand_folder_pattern(fs::path(pattern))) listed.push_back(std::move(folder));
  }
  std::vector<fs::path> folders;
  std::vector<fs::path> seen;
  // The first occurrence wins, which keeps the search order that later decides between copies of
  // equal major version.
  for (auto& folder : listed) {
    if (note_canonical_path(seen, folder)) folders.push_back(std::move(folder));
  }
  return folders;
}

// Applies the same absolute-path rule as tool_search_folders, so a relative PELMORA_PG_BIN, which
// is not searched, is not reported either. PATH appears by name and not by its contents.
std::vector<std::string> searched_places(const char* pg_bin_env) {
  std::vector<std::string> out;
  if (pg_bin_env != nullptr && pg_bin_env[0] == '/') out.push_back(lossy_utf8(pg_bin_env));
  out.emplace_back("PATH");
  for (auto pattern : kInstallPatterns) out.emplace_back(pattern);
  return out;
}

// The pattern is split at its stars: the first piece must start the name, the last must end it,
// and those between must occur in order. "pgsql-*" splits into "pgsql-" and an empty piece, so
// "pgsql-16" leaves "16", which matches.
bool wildcard_name_matches(std::string_view name, std::string_view pattern) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto star = pattern.find('*');
    pieces.push_back(pattern.substr(0, star));
    if (star == std::string_view::npos) break;
    pattern.remove_prefix(star + 1);
  }
  if (!name.starts_with(pieces.front())) return false;
  auto rest = name.substr(pieces.front().size());
  if (pieces.size() == 1) return rest.empty();
  // Taking the leftmost match leaves the most text for the later pieces, so no backtracking is
  // needed.
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const auto at = rest.find(pieces[i]);
    if (at == std::string_view::npos) return false;
    rest.remove_prefix(at + pieces[i].size());
  }
  // Only the text not yet used is compared, so pieces cannot overlap: "a" does not match "a*a".
  return rest.size() >= pieces.back().size() && rest.ends_with(pieces.back());
}

// Grows the paths one component at a time, starting from a single empty path. With versions 15 and
// 16 installed, the star turns /usr/lib/postgresql into two paths and the final "bin" is added to
// both without checking that it exists.
std::vector<fs::path> expand_folder_pattern(const fs::path& pattern) {
  std::vector<fs::path> paths{fs::path()};
  for (const auto& component : pattern) {
    const auto text = component.string();
    if (text.find('*') == std::string::npos) {
      for (auto& p : paths) p /= component;
      continue;
    }
    std::vector<fs::path> next;
    for (const auto& folder : paths) {
      std::error_code ec;
      fs::directory_iterator it(folder, ec);
      // A folder that cannot be listed adds nothing, so a missing installation root gives an empty
      // result and no error.
      if (ec) continue;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto name = it->path().filename();
        if (wildcard_name_matches(lossy_utf8(name.string()), text)) next.push_back(folder / name);
      }
    }
    paths = std::move(next);
  }
  return paths;
}

// The path is appended even when it is a duplicate; only membership in seen matters. A path that
// cannot be resolved is compared as written, so two spellings of a missing folder count as
// different.
bool note_canonical_path(std::vector<fs::path>& seen, const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  if (ec) canonical = path;
  const bool is_new = std::find(seen.begin(), seen.end(), canonical) == seen.end();
  seen.push_back(std::move(canonical));
  return is_new;
}

std::string collect_leading_digits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    out.push_back(c);
  }
  return out;
}

// "16.4" gives 16 and "9.6.2" gives 9.
std::optional<std::uint32_t> parse_major_version(std::string_view text) {
  text.remove_prefix(leading_whitespace_bytes(text));
  const auto digits = collect_leading_digits(text);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps value below 2^32 before the next multiplication, so the
    // 64-bit sum cannot overflow however long the digits run.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// "pg_dump (PostgreSQL) 16.4" gives version "16.4" and major 16. Lines before the marked one are
// skipped, but the first marked line decides: if no number follows the mark, later lines are not
// tried.
std::optional<PgToolEntry> parse_version_output(std::string_view output, std::string path) {
  // The views below point into this string, so the version word is copied into the entry before
  // returning.
  const auto text = lossy_utf8(output);
  std::string_view rest(text);
  constexpr std::string_view kMark = "(PostgreSQL)";
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    auto line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    const auto mark = line.find(kMark);
    if (mark == std::string_view::npos) continue;
    auto after = line.substr(mark + kMark.size());
    after.remove_prefix(leading_whitespace_bytes(after));
    std::size_t end = 0;
    // Advances by whole code points, so whitespace that takes several bytes in UTF-8 also ends the
    // word.
    while (end < after.size()) {
      const auto ch = decode_utf8_at(after, end);
      if (is_unicode_whitespace(ch.code_point)) break;
      end += ch.length;
    }
    const auto word = after.substr(0, end);
    if (word.empty()) return std::nullopt;
    const auto major = parse_major_version(word);
    if (!major) return std::nullopt;
    return PgToolEntry{std::move(path), std::string(word), *major};
  }
  return std::nullopt;
}

namespace {

// Asks every candidate for its version at once and awaits all the answers together, so a slow candidate
// cannot use up the time of a quick one that answered meanwhile. The answers come in the candidates'
// order: none for a candidate that could not be started, failed, or missed the deadline.
// The answers of probes running side by side, gathered as each one ends.
struct Gathered {
  explicit Gathered(std::size_t n) : answers(n), left(n) {}
  // Sized once and not resized while probes run, and each probe writes only its own element, so no
  // lock is needed.
  std::vector<std::optional<PgToolEntry>> answers;
  // Probes still running; the one that takes it from 1 to 0 sends the signal.
  std::atomic<std::size_t> left;
  // Room for one message lets the last probe signal before probe_all has begun to wait, without
  // the signal being lost.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> done{Runtime::get().executor(), 1};
};

// One probe on a strand of its own (its read and its exit are each raced against the deadline), its
// answer put in its place.
Task<void> probe_into(std::shared_ptr<Gathered> gathered, std::size_t index, std::unique_ptr<ToolProcess> child,
                      fs::path path, std::chrono::steady_clock::time_point deadline) {
  // The answer must be stored before the counter drops, because the count reaching zero tells
  // probe_all that every element may be read.
  gathered->answers[index] = co_await finish_probe(std::move(child), std::move(path), deadline);
  if (gathered->left.fetch_sub(1, std::memory_order_acq_rel) == 1) gathered->done.try_send(boost::system::error_code{});
}

Task<std::vector<std::optional<PgToolEntry>>> probe_all(std::vector<fs::path> candidates,
                                                        std::chrono::milliseconds limit) {
  // Taken before the first start, so the time spent starting programs counts against the limit
  // too.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto env = current_environment();
  // Each child keeps its candidate's index, since candidates that failed to start leave gaps.
  std::vector<std::pair<std::size_t, std::unique_ptr<ToolProcess>>> started;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto child = ToolProcess::spawn(candidates[i].string(), {"--version"}, env, false);
    if (child.ok()) started.emplace_back(i, std::move(child).value());
  }
  auto gathered = std::make_shared<Gathered>(candidates.size());
  // Candidates that could not be started have no probe to wait for.
  gathered->left.store(started.size(), std::memory_order_relaxed);
  // With no probe running nobody would send the signal, and the wait below would never end.
  if (started.empty()) co_return std::move(gathered->answers);
  for (auto& [i, child] : started)
    asio::co_spawn(asio::make_strand(Runtime::get().executor()),
                   probe_into(gathered, i, std::move(child), std::move(candidates[i]), deadline), RethrowFatal{});
  co_await gathered->done.async_receive(asio::use_awaitable);
  co_return std::move(gathered->answers);
}

// The working answers of one tool's candidates, newest major version first (the search order among equals).
std::vector<PgToolEntry> newest_first(std::vector<std::optional<PgToolEntry>>::iterator begin,
                                      std::vector<std::optional<PgToolEntry>>::iterator end) {
  std::vector<PgToolEntry> found;
  for (auto it = begin; it != end; ++it)
    if (*it) found.push_back(std::move(**it));
  // A stable sort keeps the search order among equal majors, so a 16 from PATH stays ahead of a 16
  // from an installation folder.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.major > b.major; });
  return found;
}

}  // namespace

// Missing answers are dropped and the rest sorted, so positions in the result do not correspond to
// positions in candidates.
Task<std::vector<PgToolEntry>> probe_pg_tools(std::vector<fs::path> candidates, std::chrono::milliseconds limit) {
  auto answers = co_await probe_all(std::move(candidates), limit);
  co_return newest_first(answers.begin(), answers.end());
}

Task<PgToolsInfo> find_pg_tools() {
  const char* pg_bin = std::getenv("PELMORA_PG_BIN");
  const auto folders = tool_search_folders(pg_bin, std::getenv("PATH"));
  // The three tools' candidates are probed together: each probe waits mostly on a program's start.
  std::vector<fs::path> candidates;
  // How many candidates each tool added, needed to cut the shared list apart again: counts of 2, 1
  // and 3 give the ranges 0 to 1, 2 to 2 and 3 to 5.
  std::size_t counts[std::size(kToolNames)] = {};
  for (std::size_t i = 0; i < std::size(kToolNames); ++i) {
    auto mine = candidates_for(kToolNames[i], folders);
    counts[i] = mine.size();
    std::move(mine.begin(), mine.end(), std::back_inserter(candidates));
  }
  auto answers = co_await probe_all(std::move(candidates), kProbeLimit);
  PgToolsInfo info;
  // Same order as kToolNames; changing one without the other would file copies under the wrong
  // tool.
  std::vector<PgToolEntry>* lists[] = {&info.pg_dump, &info.pg_restore, &info.psql};
  auto from = answers.begin();
  for (std::size_t i = 0; i < std::size(kToolNames); ++i) {
    const auto to = from + static_cast<std::ptrdiff_t>(counts[i]);
    *lists[i] = newest_first(from, to);
    from = to;
  }
  info.searched = searched_places(pg_bin);
  co_return info;
}

Task<PgToolsInfo> pg_tools_info() {
  auto info = co_await find_pg_tools();
  log::info(log::target::dump, "client tools: pg_dump {}, pg_restore {}, psql {}", info.pg_dump.size(),
            info.pg_restore.size(), info.psql.size());
  co_return info;
}

}  // namespace pelmora
