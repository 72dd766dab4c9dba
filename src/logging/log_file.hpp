#pragma once
// The rotating log file: pelmora.log, moved aside past 5 MiB, at most five moved-aside files kept.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace pelmora::log {

inline constexpr std::uint64_t kRotateBytes = 5'242'880;
inline constexpr std::size_t kRotatedKept = 5;

class LogFile {
 public:
  // Creates the folder, opens the file for appending, rotates it when it has reached the threshold,
  // and trims the moved-aside files. Throws std::system_error when any of it fails.
  LogFile(std::filesystem::path folder, std::string base_name);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Writes one whole line and flushes it; rotates first when the line would take a non-empty file past
  // the threshold. A failure loses the record and is reported on standard error.
  void write_line(const std::string& line);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path current_path() const;

 private:
  void open_current();
  void rotate();  // throws std::system_error
  void trim_rotated(std::size_t keep);

  std::filesystem::path folder_;
  std::string base_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::mutex mutex_;
};

// The moved-aside name for a rotation at the given local time: "{base}_YYYY-MM-DD_HH-MM-SS.log".
std::string rotated_name(const std::string& base, std::time_t now);

}  // namespace pelmora::log
