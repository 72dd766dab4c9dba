/*
 * Reads and writes whole files through POSIX calls, and checks chosen paths before they are used.
 * Failures come back as error values, with errno saved before close can change it. The functions
 * that read share read_all, which takes over the descriptor and closes it on each return; those
 * that write share write_whole. Text is checked as UTF-8 by one sequence decoder, which also
 * drives the lossy conversion.
 */
#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "util/paths.hpp"

namespace pelmora {

namespace {
// Length of the valid UTF-8 sequence at i, or 0.
std::size_t utf8_seq(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are left out because they could only encode ASCII in two bytes.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    // Rejects three-byte forms of values below U+0800; the next line rejects the surrogates, so ED
    // A0 80, which would be U+D800, gives 0.
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
    if (c == 0xED && b(i + 1) > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    // The same for four bytes: nothing below U+10000, and on the next line nothing above U+10FFFF.
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}
}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto n = utf8_seq(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto n = utf8_seq(s, i);
    if (n == 0) {
      // Writes U+FFFD for one bad byte and goes on at the next: in 61 E2 82 7A, the cut sequence
      // E2 82 becomes two of them between a and z.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {
// Reads `fd` to its end and closes it. More than `max_bytes` stops the read: the answer is then
// max_bytes + 1 bytes long.
Result<std::string> read_all(int fd, std::uint64_t max_bytes) {
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return AppError::io_from_errno(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after a whole chunk is added, so the result can pass the limit by up to 65536 bytes;
    // a caller must compare its size with the limit to tell a cut read from a full one.
    if (out.size() > max_bytes) break;
  }
  ::close(fd);
  return out;
}
}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return AppError::io_from_errno(errno);
  return read_all(fd, std::numeric_limits<std::uint64_t>::max());
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  PELMORA_TRY(auto bytes, read_file(path));
  if (!is_valid_utf8(bytes)) return AppError::io_message("stream did not contain valid UTF-8");
  return bytes;
}

bool status_readable(const std::filesystem::path& path) {
  struct stat st {};
  // True for whatever exists under the name, a folder included; it doesn't test the read
  // permission.
  return ::stat(path.c_str(), &st) == 0;
}

namespace {
// Creates or truncates `path`, writes `bytes` whole and, when asked, flushes them to disk.
Status write_whole(const std::filesystem::path& path, std::string_view bytes, unsigned mode, bool sync) {
  // mode applies when the file is created, less the umask; an existing file keeps its permissions.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return AppError::io_from_errno(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return AppError::io_from_errno(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (sync && ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return AppError::io_from_errno(err);
  }
  // Some file systems report a failed write at close.
  if (::close(fd) != 0) return AppError::io_from_errno(errno);
  return ok_status();
}
}  // namespace

Status write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  return write_whole(path, bytes, mode, false);
}

Status replace_file(const std::filesystem::path& path, const std::filesystem::path& temp, std::string_view bytes,
                    unsigned mode) {
  // The new bytes are flushed before the rename, so path names either the old content or the whole
  // new one. temp must be on the same file system, or rename fails.
  PELMORA_CHECK(write_whole(temp, bytes, mode, true));
  if (::rename(temp.c_str(), path.c_str()) != 0) return AppError::io_from_errno(errno);
  return ok_status();
}

Status create_dir_all(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return AppError::io_from(ec);
  return ok_status();
}

Result<std::filesystem::path> private_work_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path dir = (runtime != nullptr && *runtime == '/')
                                  ? std::filesystem::path(runtime) / "pelmora-tls"
                                  : std::filesystem::path("/tmp") / fmt::format("pelmora-tls-{}", getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return AppError::io_from_errno(errno);
  struct stat st {};
  // lstat doesn't follow a symbolic link, so a link under this name fails the folder test.
  if (::lstat(dir.c_str(), &st) != 0) return AppError::io_from_errno(errno);
  // 077 covers the group and other bits: 0700 passes, while 0750 leaves 050 and is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return AppError::io_message(fmt::format("{} is not a private folder of this user", dir.string()));
  return dir;
}

const std::string& absent_file_path() {
  // Worked out once, on the first call, and kept, so the returned reference stays valid for later
  // callers.
  static const std::string path = [] {
    auto dir = private_work_dir();
    // Without a private folder, a name no file can have: a path through a regular file.
    return dir.ok() ? (dir.value() / "absent").string() : std::string("/dev/null/absent");
  }();
  return path;
}

namespace {
std::string path_text(std::string_view path) { return lossy_utf8(path); }

// Whether `path` names one of the files the program keeps its own state in: a file directly in its
// configuration, data or log folder (connections.json, sidebar_layout.json, the secrets, the log).
bool own_state_file(const std::filesystem::path& path) {
  std::error_code ec;
  // weakly_canonical resolves links and .. parts and accepts a name that doesn't exist yet, which
  // a write target may be.
  const auto parent = std::filesystem::weakly_canonical(path, ec).parent_path();
  if (ec) return false;
  for (const auto& folder : {config_dir(), data_dir(), log_dir()}) {
    if (!folder.ok()) continue;
    const auto own = std::filesystem::weakly_canonical(folder.value(), ec);
    if (!ec && own == parent) return true;
  }
  return false;
}
}  // namespace

Status check_chosen_path(std::string_view path, PathUse use) {
  // c_str() would end at the NUL, and the system would then see another path than the one given.
  if (path.find('\0') != std::string_view::npos)
    return AppError::invalid_input("The path can't contain the NUL character.");
  if (path.empty() || path.front() != '/')
    return AppError::invalid_input(fmt::format("{} is not an absolute path: choose the file again.", path_text(path)));
  const std::string p(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    // A missing file is fine as a write target; a missing parent folder gives ENOENT too and shows
    // up at the write itself.
    if (use == PathUse::Write && errno == ENOENT) {
      if (own_state_file(p))
        return AppError::invalid_input(
            fmt::format("{} is one of Pelmora's own files: choose another name.", path_text(path)));
      return ok_status();
    }
    return AppError::io_from_errno(errno);
  }
  if (S_ISDIR(st.st_mode)) return use == PathUse::Inspect ? ok_status() : AppError::io_from_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return AppError::invalid_input(fmt::format("{} is not a regular file", path_text(path)));
  if (use == PathUse::Write && own_state_file(p))
    return AppError::invalid_input(
        fmt::format("{} is one of Pelmora's own files: choose another name.", path_text(path)));
  return ok_status();
}

Result<std::string> read_chosen_file(std::string_view path, std::uint64_t max_bytes) {
  PELMORA_CHECK(check_chosen_path(path, PathUse::Read));
  // Checks the type again on the open descriptor, since the name may lead to another file by now.
  PELMORA_TRY(const int fd, open_regular_file(std::string(path)));
  auto too_large = [&] {
    return AppError::invalid_input(fmt::format("{} is larger than {} MB: this is not a file to read whole.",
                                               path_text(path), max_bytes / (std::size_t{1024} * 1024)));
  };
  struct stat st {};
  // Refuses by size before reading; if fstat fails, the limit given to read_all still applies.
  if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return too_large();
  }
  PELMORA_TRY(auto bytes, read_all(fd, max_bytes));
  if (bytes.size() > max_bytes) return too_large();  // the file grew while it was read
  return bytes;
}

Result<int> open_regular_file(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos)
    return AppError::invalid_input("The path can't contain the NUL character.");
  // Without O_NONBLOCK, opening a FIFO that has no writer would block before its type could be
  // checked. The flag is cleared at the end so that the caller gets an ordinary descriptor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return AppError::io_from_errno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return AppError::io_from_errno(e);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return AppError::io_from_errno(EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return AppError::invalid_input(fmt::format("{} is not a regular file", lossy_utf8(path.string())));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The caller owns the descriptor and must close it.
  return fd;
}

}  // namespace pelmora
