#pragma once
// Small helpers shared by the tests: temporary folders, files and running a child process.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelmora::testing {

// A fresh folder under the system's temporary folder, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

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

// Work the test program does instead of running its tests when started as `self_exe() --child=NAME`: for
// behaviour that changes or ends the whole process (a fatal error, the time zone read once at start). Add it
// from a namespace-scope initialiser: `[[maybe_unused]] const bool added = add_child_main("name", &function);`.
bool add_child_main(const std::string& name, void (*main)());

// Runs the child work that `--child=NAME` as the first argument names and gives its exit code (0 when the
// work returns, 2 for an unknown name); nothing when the program was started to run its tests.
std::optional<int> run_child_main(int argc, char** argv);

std::string read_file_text(const std::filesystem::path& p);
void write_file_text(const std::filesystem::path& p, const std::string& text);

// Runs a shell command and gives its standard output; `status` gets the exit status (-1 when it did not exit).
std::string run_capture(const std::string& command, int* status = nullptr);

}  // namespace pelmora::testing
