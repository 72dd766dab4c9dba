/*
 * Writes an output file in three steps: create() opens a hidden temporary file beside the
 * destination, write_all() appends to it, and commit() closes and renames it. fd_ and temp_ record
 * what the object still owns: an fd_ of 0 or more is open for writing, a non-empty temp_ is a file
 * to unlink. Once commit() has run, even if it failed, fd_ is -1 and further writes and commits
 * are refused.
 */
#include "util/temp_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/files.hpp"
#include "util/uuid.hpp"

namespace pelmora {

Result<TempOutputFile> TempOutputFile::create(const std::filesystem::path& destination, unsigned mode) {
  PELMORA_CHECK(check_chosen_path(destination.native(), PathUse::Write));
  for (int attempt = 0;; ++attempt) {
    // For out.csv this gives a name such as .out.csv.1a2b3c4d.tmp, in the same folder so that the
    // rename need not cross file systems.
    auto name = "." + destination.filename().string() + "." + new_uuid_v4().substr(0, 8) + ".tmp";
    auto temp = destination.parent_path() / name;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return TempOutputFile(fd, std::move(temp), destination);
    // Only a name clash is retried, nine tries in all; O_EXCL makes open fail rather than reuse an
    // existing file.
    if (errno != EEXIST || attempt == 8) return AppError::io_from_errno(errno);
  }
}

TempOutputFile::TempOutputFile(TempOutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), temp_(std::move(other.temp_)), destination_(std::move(other.destination_)) {
  // A moved-from path has an unspecified value; clearing it keeps other's destructor from
  // unlinking the file this object now owns.
  other.temp_.clear();
}

TempOutputFile& TempOutputFile::operator=(TempOutputFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    temp_ = std::move(other.temp_);
    destination_ = std::move(other.destination_);
    other.temp_.clear();
  }
  return *this;
}

TempOutputFile::~TempOutputFile() { discard(); }

void TempOutputFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Status TempOutputFile::write_all(std::string_view bytes) {
  if (fd_ < 0) return AppError::io_message("the output file is closed");
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io_from_errno(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

Status TempOutputFile::commit() {
  if (fd_ < 0) return AppError::io_message("the output file is closed");
  // fd_ is given up even when close fails, but temp_ stays set, so the destructor still removes
  // the file.
  if (::close(std::exchange(fd_, -1)) != 0) return AppError::io_from_errno(errno);
  if (::rename(temp_.c_str(), destination_.c_str()) != 0) return AppError::io_from_errno(errno);
  temp_.clear();
  return ok_status();
}

}  // namespace pelmora
