#pragma once
// An output file written under a temporary name in its destination's folder and renamed over the
// destination only once it is complete. Dropped before that, the temporary file is removed and the
// destination stays exactly as it was: a failed or cancelled export never leaves half a file.
#include <filesystem>
#include <string_view>

#include "error/result.hpp"

namespace pelmora {

class TempOutputFile {
 public:
  // Creates the temporary file (permission bits `mode` before the umask). A folder that does not
  // exist or cannot be written fails with the system's error.
  static Result<TempOutputFile> create(const std::filesystem::path& destination, unsigned mode = 0666);

  TempOutputFile(TempOutputFile&& other) noexcept;
  TempOutputFile& operator=(TempOutputFile&& other) noexcept;
  TempOutputFile(const TempOutputFile&) = delete;
  TempOutputFile& operator=(const TempOutputFile&) = delete;
  ~TempOutputFile();

  Status write_all(std::string_view bytes);
  // Closes the file and renames it over the destination.
  Status commit();
  const std::filesystem::path& temp_path() const { return temp_; }

 private:
  TempOutputFile(int fd, std::filesystem::path temp, std::filesystem::path destination)
      : fd_(fd), temp_(std::move(temp)), destination_(std::move(destination)) {}
  void discard();
  int fd_ = -1;
  std::filesystem::path temp_;
  std::filesystem::path destination_;
};

}  // namespace pelmora
