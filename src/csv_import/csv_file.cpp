/*
 * Opens a CSV file, notes its size, looks at the first three bytes for a byte-order mark and sets
 * the position where the data starts. The reader built on it pulls bytes through a shared handle,
 * so the descriptor stays open as long as the reader needs it.
 */
#include "csv_import/csv_file.hpp"
#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pelmora {

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> FileHandle::read_some(char* dst, std::size_t n) const {
  for (;;) {
    const ssize_t got = ::read(fd_, dst, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return AppError::io_from_errno(errno);
  }
}

Result<OpenedCsvFile> open_csv_file(const std::filesystem::path& path) {
  PELMORA_TRY(const int fd, open_regular_file(path));
  // The handle owns the descriptor from here on, so the early returns below close it.
  auto file = std::make_shared<FileHandle>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return AppError::io_from_errno(errno);
  char head[3] = {};
  std::size_t have = 0;
  // One read may return fewer bytes than asked for; a file under three bytes ends the loop with a
  // read of 0.
  while (have < 3) {
    auto got = file->read_some(head + have, 3 - have);
    if (!got.ok()) return got.take_error();
    if (got.value() == 0) break;
    have += got.value();
  }
  const bool bom = have == 3 && static_cast<unsigned char>(head[0]) == 0xEF &&
                   static_cast<unsigned char>(head[1]) == 0xBB && static_cast<unsigned char>(head[2]) == 0xBF;
  // The look at the first bytes moved the position, so a file without a mark goes back to 0.
  if (::lseek(fd, bom ? 3 : 0, SEEK_SET) < 0) return AppError::io_from_errno(errno);
  return OpenedCsvFile{std::move(file), static_cast<std::uint64_t>(st.st_size)};
}

Result<CsvReader> build_csv_reader(OpenedCsvFile file, const CsvOptions& options) {
  auto chars = validate_csv_options(options);
  if (!chars.ok()) return chars.take_error();
  auto handle = std::move(file.file);
  return CsvReader([handle](char* dst, std::size_t n) { return handle->read_some(dst, n); }, chars.value());
}

}  // namespace pelmora
