#pragma once
// Small helpers shared by the tests: temporary folders and running a child process.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace pelmora::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ChildResult {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string output;  // standard output and error together
};

// Runs argv with the extra environment entries ("NAME=value") and waits for it.
ChildResult run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// This test program's own path, for tests that re-run it as a child.
std::string self_exe();

std::string read_file_text(const std::filesystem::path& p);
void write_file_text(const std::filesystem::path& p, const std::string& text);

}  // namespace pelmora::testing
