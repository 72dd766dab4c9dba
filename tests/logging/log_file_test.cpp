#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include "logging/log_file.hpp"
#include "test_support.hpp"

namespace pelmora::log {
namespace {

namespace fs = std::filesystem;

void make_file(const fs::path& p, std::uint64_t size) {
  std::ofstream out(p, std::ios::binary);
  std::string chunk(65536, 'x');
  while (size > 0) {
    const auto n = std::min<std::uint64_t>(size, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    size -= n;
  }
}

std::vector<std::string> rotated(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto n = e.path().filename().string();
    if (n != "pelmora.log") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LogFile, RotatesAtStartOnlyAtTheThreshold) {
  for (std::uint64_t size : {kRotateBytes, kRotateBytes - 1}) {
    testing::TempDir dir;
    make_file(dir.path() / "pelmora.log", size);
    LogFile file(dir.path(), "pelmora");
    if (size == kRotateBytes) {
      EXPECT_EQ(rotated(dir.path()).size(), 1u);
      EXPECT_EQ(fs::file_size(dir.path() / "pelmora.log"), 0u);
    } else {
      EXPECT_TRUE(rotated(dir.path()).empty());
      file.write_line("a\n");  // takes it past the threshold: rotate first
      EXPECT_EQ(rotated(dir.path()).size(), 1u);
      EXPECT_EQ(testing::read_file_text(dir.path() / "pelmora.log"), "a\n");
    }
  }
}

TEST(LogFile, LineThatJustFitsIsNotRotated) {
  testing::TempDir dir;
  make_file(dir.path() / "pelmora.log", kRotateBytes - 2);
  LogFile file(dir.path(), "pelmora");
  file.write_line("a\n");
  EXPECT_TRUE(rotated(dir.path()).empty());
  EXPECT_EQ(fs::file_size(dir.path() / "pelmora.log"), kRotateBytes);
}

TEST(LogFile, KeepsFiveRotatedFiles) {
  testing::TempDir dir;
  const char* old[] = {"pelmora_2020-01-01_00-00-01.log", "pelmora_2020-01-01_00-00-02.log",
                       "pelmora_2020-01-01_00-00-03.log", "pelmora_2020-01-01_00-00-04.log",
                       "pelmora_2020-01-01_00-00-05.log", "pelmora_2020-01-01_00-00-06.log"};
  for (auto n : old) testing::write_file_text(dir.path() / n, "old\n");
  testing::write_file_text(dir.path() / "other.txt", "keep");
  {
    LogFile file(dir.path(), "pelmora");  // start: the oldest goes
    auto names = rotated(dir.path());
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](auto& n) { return n.rfind("pelmora_", 0) == 0; }), 5);
    EXPECT_FALSE(fs::exists(dir.path() / old[0]));
    file.write_line(std::string(kRotateBytes, 'y'));  // empty file: written whole, no rotation
    file.write_line("z\n");                           // rotation: 4 old kept + the new one
  }
  auto names = rotated(dir.path());
  EXPECT_FALSE(fs::exists(dir.path() / old[1]));
  EXPECT_TRUE(fs::exists(dir.path() / old[5]));
  EXPECT_TRUE(fs::exists(dir.path() / "other.txt"));
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](auto& n) { return n.rfind("pelmora_", 0) == 0; }), 5);
}

TEST(LogFile, SecondRotationInTheSameSecondKeepsTheFirstAsBak) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    testing::TempDir dir;
    LogFile file(dir.path(), "pelmora");
    const auto before = std::time(nullptr);
    file.write_line(std::string(kRotateBytes, 'a'));
    file.write_line("first\n");                       // rotation 1: the big file moves aside
    file.write_line(std::string(kRotateBytes, 'b'));  // rotation 2: the same name again
    if (std::time(nullptr) != before) continue;       // crossed a second: names differ, try again
    const auto name = rotated_name("pelmora", before);
    ASSERT_TRUE(fs::exists(dir.path() / (name + ".bak")));
    EXPECT_EQ(testing::read_file_text(dir.path() / (name + ".bak")).substr(0, 1), "a");
    EXPECT_EQ(testing::read_file_text(dir.path() / name), "first\n");
    EXPECT_EQ(testing::read_file_text(dir.path() / "pelmora.log").substr(0, 1), "b");
    return;
  }
  GTEST_SKIP() << "the clock kept crossing a second";
}

TEST(LogFile, RotatedNameFormat) {
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(rotated_name("pelmora", 1740902703), "pelmora_2025-03-02_08-05-03.log");
}

}  // namespace
}  // namespace pelmora::log
