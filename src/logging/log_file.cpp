/*
 * Appends log lines to one file through a POSIX descriptor and moves that file aside once it has
 * grown too large. The constructor creates the folder, opens the file, rotates if it is already
 * full and trims old files; after that write_line is the way in and holds the mutex while it
 * opens, rotates and writes. The descriptor and the byte count kept beside it are the shared
 * state, and rotation closes, trims, renames and reopens in that order.
 */
#include "logging/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace pelmora::log {

namespace fs = std::filesystem;

std::string rotated_name(const std::string& base, std::time_t now) {
  std::tm t{};
  if (localtime_r(&now, &t) == nullptr) gmtime_r(&now, &t);
  // Zero padding makes the names sort by date as plain text, which trim_rotated relies on:
  // unpadded, month 10 would sort before month 9.
  return fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", base, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec);
}

LogFile::LogFile(fs::path folder, std::string base_name) : folder_(std::move(folder)), base_(std::move(base_name)) {
  fs::create_directories(folder_);
  open_current();
  if (size_ >= kRotateBytes) rotate();
  trim_rotated(kRotatedKept);
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

fs::path LogFile::current_path() const { return folder_ / (base_ + ".log"); }

void LogFile::open_current() {
  fd_ = ::open(current_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::system_error(errno, std::system_category(), "open log file");
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw std::system_error(errno, std::system_category(), "stat log file");
  // The file may hold lines from an earlier run, so the count starts at its real length, not at
  // zero.
  size_ = static_cast<std::uint64_t>(st.st_size);
}

void LogFile::trim_rotated(std::size_t keep) {
  const std::string prefix = base_ + "_";
  const std::string current = base_ + ".log";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    auto name = entry.path().filename().string();
    // The length check leaves room for both prefix and ".log", so the suffix position below can't
    // wrap around or overlap the prefix.
    if (name == current || name.size() < prefix.size() + 4) continue;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
    names.push_back(name);
  }
  // The text between "_" and ".log" sorts in the order of the dates.
  std::sort(names.begin(), names.end());
  while (names.size() > keep) {
    fs::remove(folder_ / names.front());
    names.erase(names.begin());
  }
}

void LogFile::rotate() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Marks the file as closed, so that if a later step throws, the next write_line reopens it and
    // the destructor doesn't close it twice.
    fd_ = -1;
  }
  const auto current = current_path();
  if (fs::exists(current)) {
    // Leaves four old files, so the one moved aside below makes five.
    trim_rotated(kRotatedKept - 1);
    const auto target = folder_ / rotated_name(base_, std::time(nullptr));
    // Two rotations within one second produce the same name; the earlier file gets out of the way
    // first.
    if (fs::is_regular_file(target)) fs::rename(target, fs::path(target.string() + ".bak"));
    fs::rename(current, target);
  }
  open_current();
}

void LogFile::write_line(const std::string& line) {
  std::lock_guard lock(mutex_);
  try {
    if (fd_ < 0) open_current();
    // At 5,242,800 bytes an 80-byte line still fits exactly, while 81 bytes rotate. An empty file
    // takes a line of any length, since rotating it would gain nothing.
    if (size_ > 0 && size_ + line.size() > kRotateBytes) rotate();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pelmora: log rotation failed: %s\n", e.what());
    if (fd_ < 0) return;
  }
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    // write may accept only part of the line, so the loop advances by what was taken and counts
    // just those bytes.
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "pelmora: log write failed: %s\n", std::strerror(errno));
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
}

}  // namespace pelmora::log
