// Finding the client tools: which folders are searched, in which order the copies come back, and
// that nothing in the current folder is ever run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "dump/tool_discovery.hpp"
#include "pg/pg_peer.hpp"
#include "test_support.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

// A stand-in tool: a shell script that notes each run in `marker` and prints `output`.
void stand_in(const fs::path& file, const std::string& output, const fs::path& marker = {},
              const std::string& extra = "") {
  fs::create_directories(file.parent_path());
  std::string script = "#!/bin/sh\n";
  if (!marker.empty()) script += fmt::format("echo ran >> '{}'\n", marker.string());
  // The extra lines run before the version is printed, so they can set a trap, write to stderr, or
  // exec another program, after which the printf below is not reached.
  script += extra;
  script += fmt::format("printf '%s\\n' '{}'\n", output);
  write_file_text(file, script);
  ::chmod(file.c_str(), 0755);
}

std::vector<std::string> paths_of(const std::vector<PgToolEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path + " " + e.version);
  return out;
}

TEST(ToolVersion, VersionWordAndMajor) {
  struct Case {
    std::string output;
    std::optional<std::string> version;
    std::uint32_t major;
  };
  // The version is the word after "(PostgreSQL)", with a space or a tab between them, and the
  // major is its leading digits, so 18beta1 gives 18. A banner line before it is skipped.
  // 99999999999 does not fit in 32 bits, so the whole output is refused instead of giving a wrong
  // major.
  const std::vector<Case> cases = {
      {"pg_dump (PostgreSQL) 16.4 (Ubuntu 16.4-1.pgdg22.04+1)", "16.4", 16},
      {"pg_restore (PostgreSQL) 9.6.24", "9.6.24", 9},
      {"psql (PostgreSQL) 18beta1", "18beta1", 18},
      {"banner line\r\npg_dump (PostgreSQL)\t17.2\r\n", "17.2", 17},
      {"pg_dump (PostgreSQL)", std::nullopt, 0},
      {"pg_dump (PostgreSQL) devel", std::nullopt, 0},
      {"pg_dump 16.4", std::nullopt, 0},
      {"pg_dump (PostgreSQL) 99999999999.1", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto e = parse_version_output(c.output, "/x/pg_dump");
    ASSERT_EQ(e.has_value(), c.version.has_value()) << c.output;
    // After the assertion both sides hold a value or neither does, so the version can be
    // dereferenced below. The 0 in the refused cases is not compared.
    if (!e) continue;
    EXPECT_EQ(e->version, *c.version) << c.output;
    EXPECT_EQ(e->major, c.major) << c.output;
  }
  // Leading blanks are skipped. 4294967295 is the largest 32-bit value, and one more is refused
  // rather than wrapped round to 0.
  EXPECT_EQ(parse_major_version("  15.3"), 15u);
  EXPECT_EQ(parse_major_version("4294967295"), 4294967295u);
  EXPECT_EQ(parse_major_version("4294967296"), std::nullopt);
  EXPECT_EQ(parse_major_version(""), std::nullopt);
}

TEST(ToolFolders, WildcardNamesAndPatterns) {
  struct Case {
    std::string name, pattern;
    bool matches;
  };
  // A star stands for zero or more characters, so "pgsql-" matches "pgsql-*". The text before and
  // after a star may not overlap: "ab*ba" needs at least four characters, and "aba" cannot use its
  // b twice.
  for (const auto& c : std::vector<Case>{{"pgsql-16", "pgsql-*", true},
                                         {"pgsql16", "pgsql-*", false},
                                         {"pgsql-", "pgsql-*", true},
                                         {"pgsql-notes", "pgsql-*", true},
                                         {"abXcdYef", "ab*cd*ef", true},
                                         {"abef", "ab*cd*ef", false},
                                         {"aba", "ab*ba", false},
                                         {"16", "*", true}}) {
    EXPECT_EQ(wildcard_name_matches(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
  }
  TempDir root;
  fs::create_directories(root.path() / "pgsql-16");
  fs::create_directories(root.path() / "pgsql16");
  // pgsql-notes is a plain file, and still its bin path is expected: expansion compares names and
  // leaves it open whether the result exists. No bin folder is made here.
  write_file_text(root.path() / "pgsql-notes", "");
  auto found = expand_folder_pattern(root.path() / "pgsql-*" / "bin");
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<fs::path>{root.path() / "pgsql-16" / "bin", root.path() / "pgsql-notes" / "bin"}));
  EXPECT_TRUE(expand_folder_pattern(root.path() / "missing" / "*" / "bin").empty());
}

TEST(ToolFolders, OnlyAbsoluteFoldersOnceEach) {
  TempDir t;
  const auto a = t.path() / "a";
  const auto b = t.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  fs::create_directory_symlink(a, t.path() / "link-to-a");
  // Empty pieces and "." mean the current folder in PATH, and "bin" is relative to it, so these
  // are to be dropped. link-to-a is absolute but leads to folder a, which is already listed, so b
  // comes second.
  const auto path = fmt::format("{}::.:bin:{}:{}:", a.string(), (t.path() / "link-to-a").string(), b.string());
  auto folders = tool_search_folders(nullptr, path.c_str());
  // the versioned installation folders follow; only the head is ours
  ASSERT_GE(folders.size(), 2u);
  EXPECT_EQ(folders[0], a);
  EXPECT_EQ(folders[1], b);
  for (const auto& f : folders) EXPECT_TRUE(f.is_absolute()) << f;

  const auto with_bin = tool_search_folders(b.c_str(), a.c_str());
  EXPECT_EQ(with_bin[0], b);
  EXPECT_EQ(with_bin[1], a);
  EXPECT_EQ(tool_search_folders("", a.c_str())[0], a);
  EXPECT_EQ(tool_search_folders("relative/bin", a.c_str())[0], a);
  // The first argument is one folder name, not a list: a colon in it does not split it as it would
  // in PATH.
  const auto colon = fmt::format("{}:{}", a.string(), b.string());
  EXPECT_EQ(searched_places(colon.c_str()),
            (std::vector<std::string>{colon, "PATH", "/usr/lib/postgresql/*/bin", "/usr/pgsql-*/bin"}));
  EXPECT_EQ(searched_places(""), (std::vector<std::string>{"PATH", "/usr/lib/postgresql/*/bin", "/usr/pgsql-*/bin"}));
}

TEST(ToolProbe, NewestMajorFirstThenSearchOrder) {
  TempDir t;
  stand_in(t.path() / "bin" / "pg_dump", "pg_dump (PostgreSQL) 16.2");
  stand_in(t.path() / "path" / "pg_dump", "pg_dump (PostgreSQL) 17.0");
  stand_in(t.path() / "same" / "pg_dump", "pg_dump (PostgreSQL) 16.9");
  // This copy writes its version to stderr. If that were read, 18.0 would head the list.
  stand_in(t.path() / "stderr" / "pg_dump", "", {}, "echo 'pg_dump (PostgreSQL) 18.0' >&2\n");
  // The trap turns the exit status into 1 after the version is printed; the copy is still expected
  // in the result.
  stand_in(t.path() / "fails" / "pg_dump", "pg_dump (PostgreSQL) 14.1", {}, "trap 'exit 1' EXIT\n");
  auto found = run_sync(
      probe_pg_tools({t.path() / "bin" / "pg_dump", t.path() / "stderr" / "pg_dump", t.path() / "path" / "pg_dump",
                      t.path() / "same" / "pg_dump", t.path() / "fails" / "pg_dump"},
                     std::chrono::seconds(5)));
  // Only majors are compared: 17 leads, and 16.2 stays ahead of 16.9 because its candidate came
  // earlier.
  EXPECT_EQ(paths_of(found), (std::vector<std::string>{(t.path() / "path" / "pg_dump").string() + " 17.0",
                                                       (t.path() / "bin" / "pg_dump").string() + " 16.2",
                                                       (t.path() / "same" / "pg_dump").string() + " 16.9",
                                                       (t.path() / "fails" / "pg_dump").string() + " 14.1"}));
}

TEST(ToolProbe, SlowToolIsDroppedAndKilled) {
  TempDir t;
  const auto marker = t.path() / "pid";
  // exec keeps the process id, so the number written from $$ is that of the sleep, and the printf
  // with the version is never reached.
  stand_in(t.path() / "slow" / "pg_dump", "pg_dump (PostgreSQL) 16.1", {},
           fmt::format("echo $$ > '{}'\nexec sleep 60\n", marker.string()));
  // the quick ones answered long before the slow one used up the time: none of them may be lost
  std::vector<fs::path> candidates{t.path() / "slow" / "pg_dump"};
  for (const auto* folder : {"quick1", "quick2", "quick3", "quick4"}) {
    stand_in(t.path() / folder / "pg_dump", "pg_dump (PostgreSQL) 15.1");
    candidates.push_back(t.path() / folder / "pg_dump");
  }
  auto found = run_sync(probe_pg_tools(candidates, std::chrono::seconds(3)));
  ASSERT_EQ(found.size(), 4u);
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].version, "15.1");
    EXPECT_EQ(found[i].path, candidates[i + 1].string()) << "the candidates' order is kept";
  }
  const auto pid = std::stoi(read_file_text(marker));
  // A killed process keeps its /proc entry until its parent reaps it, so the probe must also have
  // waited for the child before returning.
  EXPECT_FALSE(fs::exists(fmt::format("/proc/{}", pid))) << "the slow probe still runs";
}

TEST(ToolProbe, ToolInTheCurrentFolderIsNeverRun) {
  TempDir t;
  const auto marker = t.path() / "ran";
  stand_in(t.path() / "pg_dump", "pg_dump (PostgreSQL) 99.0", marker);
  const auto old_cwd = fs::current_path();
  fs::current_path(t.path());
  {
    EnvGuard env({{"PATH", ":.:" + std::string(std::getenv("PATH"))}, {"PELMORA_PG_BIN", ""}});
    auto info = run_sync(find_pg_tools());
    for (const auto& e : info.pg_dump) EXPECT_NE(e.version, "99.0") << e.path;
    EXPECT_EQ(info.searched.front(), "PATH");
  }
  fs::current_path(old_cwd);
  // This also catches a copy that was run and then left out of the result.
  EXPECT_FALSE(fs::exists(marker)) << "a pg_dump in the current folder was run";
}

TEST(ToolProbe, PgBinFolderComesFirstAmongEqualMajors) {
  TempDir t;
  stand_in(t.path() / "mine" / "pg_dump", "pg_dump (PostgreSQL) 15.0");
  stand_in(t.path() / "mine" / "pg_restore", "pg_restore (PostgreSQL) 15.0");
  EnvGuard env({{"PELMORA_PG_BIN", (t.path() / "mine").string()}});
  auto info = run_sync(find_pg_tools());
  ASSERT_FALSE(info.pg_dump.empty());
  // PATH is left alone here, so the machine's own copies compete. Search order decides only
  // between equal majors, so this expects no installed pg_dump newer than 15.
  EXPECT_EQ(info.pg_dump.front().path, (t.path() / "mine" / "pg_dump").string());
  EXPECT_EQ(info.pg_restore.front().path, (t.path() / "mine" / "pg_restore").string());
  EXPECT_EQ(info.searched.front(), (t.path() / "mine").string());
  // the real client tools of this machine are found as well
  ASSERT_FALSE(info.psql.empty());
  // The mine folder holds no psql, so this entry comes from the machine's own installation.
  EXPECT_EQ(info.psql.front().major, 15u);
}

}  // namespace
}  // namespace pelmora::testing
