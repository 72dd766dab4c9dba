#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "csv_import/csv_file.hpp"
#include "dump/restore.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace pelmora {
namespace {

// Files the user picks for reading: a pipe with no writer must not block the reader for ever, and a
// device or a folder must not be read as if it were the data.
TEST(OpenRegularFile, RefusesPipesDevicesAndFoldersAtOnce) {
  testing::TempDir dir;
  const auto fifo = dir / "pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto regular = dir / "data.csv";
  testing::write_file_text(regular, "a,b\n1,2\n");

  struct Case {
    std::filesystem::path path;
    std::string error;  // empty: opened
  };
  const Case cases[] = {
      {fifo, "invalid input: " + fifo.string() + " is not a regular file"},
      {"/dev/zero", "invalid input: /dev/zero is not a regular file"},
      {dir.path(), "io error: Is a directory (os error 21)"},
      {dir / "absent.csv", "io error: No such file or directory (os error 2)"},
      {regular, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto fd = open_regular_file(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(fd.ok());
      ::close(fd.value());
    } else {
      ASSERT_FALSE(fd.ok());
      EXPECT_EQ(fd.error().display(), c.error);
    }
  }
  // The readers of the CSV import and of the restore's format detection answer the same.
  EXPECT_EQ(open_csv_file(fifo).error().display(), cases[0].error);
  EXPECT_EQ(detect_backup_format("/dev/zero").error().display(), cases[1].error);
  EXPECT_TRUE(open_csv_file(regular).ok());
}

}  // namespace
}  // namespace pelmora
