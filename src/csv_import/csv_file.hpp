#pragma once
// Opening a CSV file: its size from the metadata, positioned past a UTF-8 byte-order mark.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "csv_import/csv_options.hpp"
#include "csv_import/csv_reader.hpp"
#include "error/result.hpp"

namespace pelmora {

// A file descriptor closed when the last holder lets go.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }
  // Reads up to n bytes, again after an interruption; 0 at the end of the file.
  Result<std::size_t> read_some(char* dst, std::size_t n) const;

 private:
  int fd_;
};

struct OpenedCsvFile {
  std::shared_ptr<FileHandle> file;
  std::uint64_t size = 0;  // from the metadata; a byte-order mark counts
};

Result<OpenedCsvFile> open_csv_file(const std::filesystem::path& path);

// The reader over an opened file with the validated characters of `options`.
Result<CsvReader> build_csv_reader(OpenedCsvFile file, const CsvOptions& options);

}  // namespace pelmora
