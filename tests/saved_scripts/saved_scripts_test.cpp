/*
 * Exercises the saved-script commands on real files in two temporary directories, one used as the
 * configuration folder and one as the home folder. Saving writes the script's text and remembers
 * its path in a JSON list; listing joins the remembered paths with the .sql files in the home's
 * pelmora-scripts folder; reading refuses a path that the listing would not show. The tests call
 * the commands through a loaded store and then look at the disk, so returned values and files left
 * behind are both checked. Modification times are set by hand where the order of the listing
 * matters.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "commands/saved_script_commands.hpp"
#include "json/read.hpp"
#include "saved_scripts/path_text.hpp"
#include "test_support.hpp"

namespace pelmora {
namespace {

using testing::read_file_text;
using testing::TempDir;
using testing::write_file_text;

// A fatal gtest assertion can't be used in a constructor, so a failed load throws and thereby
// fails the test that builds the store.
struct Store {
  Store() {
    auto loaded = load_saved_scripts(config.path(), home.path());
    if (!loaded.ok()) throw std::runtime_error(loaded.error().display());
    store = std::move(loaded).value();
  }
  std::vector<std::string> listed_paths() {
    std::vector<std::string> out;
    const auto listed = list_saved_scripts(*store).value();
    for (const auto& e : listed) out.push_back(e.path);
    return out;
  }
  // Declared before the store so that the directories outlive it: members are destroyed in reverse
  // order.
  TempDir config, home;
  std::shared_ptr<SavedScriptsStore> store;
};

// Takes whole seconds, so 3000 here is seen as modified_ms 3,000,000. It follows a symbolic link
// to its target. The assertion leaves only this helper: a failure is recorded, but the calling
// test goes on.
void set_mtime(const std::filesystem::path& p, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(SavedScriptPaths, NamesExtensionsAndEquality) {
  struct Name {
    const char* path;
    const char* name;
  } names[] = {{"/a/b.sql", "b.sql"}, {"a/b/", "b"}, {"a/b/.", "b"}, {"a/b/..", ""}, {"/", ""}, {".", ""}, {"./", ""},
               {"./x", "x"},          {"x//", "x"},  {"", ""}};
  // Trailing slashes and a trailing "." are passed over, so "a/b/." still gives "b", while a
  // trailing ".." gives no name at all.
  for (const auto& n : names) EXPECT_EQ(path_name_text(n.path), n.name) << n.path;
  // A byte that is not valid UTF-8 becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(path_name_text("bad\xff.sql"), "bad\xEF\xBF\xBD.sql");

  // An empty extension ("a.") is not the same as none (".hidden", "plain"). save_script depends on
  // the difference: it adds .sql only where there is none, so "ends." keeps its name below.
  EXPECT_EQ(name_extension("a.sql"), std::optional<std::string_view>("sql"));
  EXPECT_EQ(name_extension("a."), std::optional<std::string_view>(""));
  EXPECT_EQ(name_extension(".hidden"), std::nullopt);
  EXPECT_EQ(name_extension("plain"), std::nullopt);

  // Repeated slashes, inner "." parts and a trailing slash make no difference; a leading "./" and
  // letter case do.
  EXPECT_TRUE(same_path("/a//b/./c/", "/a/b/c"));
  EXPECT_TRUE(same_path("./a", "./a/."));
  EXPECT_FALSE(same_path("./a", "a"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  EXPECT_FALSE(same_path("/A", "/a"));
}

TEST(SavedScripts, SaveSuggestAndRemember) {
  Store s;
  const auto folder = s.home.path() / "pelmora-scripts";
  auto suggested = suggest_script_path(*s.store);
  ASSERT_TRUE(suggested.ok());
  // The folder exists once a name has been suggested, though no script has been saved yet.
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::regex_match(*suggested, std::regex(folder.string() + "/script-[0-9a-f]{8}\\.sql")));

  // No path and a path of white space alone mean the same: a generated name in the scripts folder.
  // These two saves fill the first two places of the list, which is why report.sql is list[2]
  // below.
  for (std::optional<std::string> none : {std::optional<std::string>(), std::optional<std::string>(" \t\n")}) {
    auto e = save_script(*s.store, {none, "select 1;"});
    ASSERT_TRUE(e.ok()) << e.error().display();
    EXPECT_TRUE(std::regex_match(e->path, std::regex(folder.string() + "/script-[0-9a-f]{8}\\.sql")));
    EXPECT_EQ(e->name, std::filesystem::path(e->path).filename().string());
    EXPECT_EQ(read_file_text(e->path), "select 1;");
    // A time in seconds, a thousand times smaller, would fail this bound.
    EXPECT_GT(e->modified_ms, 1'600'000'000'000u);
  }

  // Neither directory exists yet, so the first save has to create both.
  const auto dir = s.home.path() / "nested" / "deeper";
  auto plain = save_script(*s.store, {(dir / "report").string(), "a"});
  ASSERT_TRUE(plain.ok()) << plain.error().display();
  EXPECT_EQ(plain->path, (dir / "report.sql").string());
  auto hidden = save_script(*s.store, {(dir / ".hidden").string(), "b"});
  EXPECT_EQ(hidden->path, (dir / ".hidden.sql").string());
  auto dotted = save_script(*s.store, {(dir / "ends.").string(), "c"});
  EXPECT_EQ(dotted->path, (dir / "ends.").string());
  auto txt = save_script(*s.store, {(dir / "notes.txt").string(), "d"});
  EXPECT_EQ(txt->path, (dir / "notes.txt").string());
  EXPECT_EQ(txt->name, "notes.txt");

  // Saving again, spelled differently, rewrites the script but not the list.
  const auto list_file = s.config.path() / "saved_scripts.json";
  const auto list_before = read_file_text(list_file);
  // An old time makes a rewrite visible even if the content is the same: any write would move it
  // away from 1000.
  set_mtime(list_file, 1000);
  auto again = save_script(*s.store, {(s.home.path() / "nested//deeper/./report.sql").string(), "new content"});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(read_file_text(dir / "report.sql"), "new content");
  struct stat st {};
  ::stat(list_file.c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000);
  EXPECT_EQ(read_file_text(list_file), list_before);

  // The list file: one path per line, in the order first saved, no final line break.
  const auto list = json::read_string_list(json::parse_text(list_before));
  // Two generated names, then report.sql, .hidden.sql, ends. and notes.txt; the second save of
  // report.sql added nothing.
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[2], (dir / "report.sql").string());
  EXPECT_EQ(list_before, json::Json(list).dump(2));
  EXPECT_EQ(list_before.substr(0, 4), "[\n  ");
  EXPECT_EQ(list_before.back(), ']');

  // A restart reads the list back.
  auto again_loaded = load_saved_scripts(s.config.path(), s.home.path());
  EXPECT_EQ(again_loaded.value()->scripts, list);
}

TEST(SavedScripts, ListingAndReading) {
  Store s;
  const auto folder = s.home.path() / "pelmora-scripts";
  const auto elsewhere = s.home.path() / "elsewhere";
  // A directory whose name ends in .sql, which must not be listed.
  std::filesystem::create_directories(folder / "dir.sql");
  std::filesystem::create_directories(elsewhere);
  write_file_text(folder / "a.sql", "A");
  write_file_text(folder / "UPPER.SQL", "U");
  write_file_text(folder / "notes.txt", "N");
  write_file_text(elsewhere / "target.sql", "T");
  // The link is listed under its own path, but with its target's time and text. The target was
  // never saved, so its own path is refused.
  std::filesystem::create_symlink(elsewhere / "target.sql", folder / "link.sql");
  // Being remembered is enough to be listed, despite the .txt extension and the place outside the
  // folder.
  auto remembered = save_script(*s.store, {(elsewhere / "mine.txt").string(), "M"});
  ASSERT_TRUE(remembered.ok());
  auto gone = save_script(*s.store, {(elsewhere / "gone.sql").string(), "G"});
  ASSERT_TRUE(gone.ok());
  std::filesystem::remove(elsewhere / "gone.sql");
  // Text that is not UTF-8 can be saved and listed; only reading it fails.
  write_file_text(elsewhere / "bad.sql", "\xff\xfe");
  ASSERT_TRUE(save_script(*s.store, {(elsewhere / "bad.sql").string(), "\xff\xfe"}).ok());

  // Set after the saves, which would move the times again. The two files at 2000 make the tie that
  // the second sort rule decides.
  set_mtime(folder / "a.sql", 2000);
  set_mtime(elsewhere / "target.sql", 3000);
  set_mtime(elsewhere / "mine.txt", 2000);
  set_mtime(elsewhere / "bad.sql", 1000);

  // Newest first; at equal times remembered paths come before folder files.
  EXPECT_EQ(s.listed_paths(),
            (std::vector<std::string>{(folder / "link.sql").string(), (elsewhere / "mine.txt").string(),
                                      (folder / "a.sql").string(), (elsewhere / "bad.sql").string()}));
  EXPECT_EQ(list_saved_scripts(*s.store).value()[0].modified_ms, 3'000'000u);

  EXPECT_EQ(read_saved_script(*s.store, {(elsewhere / "mine.txt").string()}).value(), "M");
  EXPECT_EQ(read_saved_script(*s.store, {(folder / "link.sql").string()}).value(), "T");
  // The first four paths are not in the listing: a vanished file, another extension, an extension
  // in capitals and a link's target. The last is listed, but its bytes can't be decoded.
  struct Refused {
    std::string path;
    std::string text;
  } refused[] = {
      {(elsewhere / "gone.sql").string(), "not found: saved script " + (elsewhere / "gone.sql").string()},
      {(folder / "notes.txt").string(), "not found: saved script " + (folder / "notes.txt").string()},
      {(folder / "UPPER.SQL").string(), "not found: saved script " + (folder / "UPPER.SQL").string()},
      {(elsewhere / "target.sql").string(), "not found: saved script " + (elsewhere / "target.sql").string()},
      {(elsewhere / "bad.sql").string(), "io error: stream did not contain valid UTF-8"},
  };
  for (const auto& r : refused) {
    auto got = read_saved_script(*s.store, {r.path});
    ASSERT_FALSE(got.ok()) << r.path;
    EXPECT_EQ(got.error().display(), r.text);
  }
}

TEST(SavedScripts, EmptyFolderAndUnreadableList) {
  Store s;
  EXPECT_TRUE(list_saved_scripts(*s.store).value().empty());  // the folder does not exist yet

  // A list file that does not parse starts an empty list; its content is kept aside, not overwritten.
  const auto list_file = s.config.path() / "saved_scripts.json";
  // Written after s was loaded, so only the second store meets the bad content.
  write_file_text(list_file, "{not json");
  auto loaded = load_saved_scripts(s.config.path(), s.home.path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded.value()->scripts.empty());
  ASSERT_TRUE(save_script(*loaded.value(), {(s.home.path() / "x.sql").string(), "x"}).ok());
  EXPECT_EQ(json::read_string_list(json::parse_text(read_file_text(list_file))).size(), 1u);
  // The kept file's name has an ending the test can't know, so the folder is searched by prefix.
  bool kept = false;
  for (const auto& e : std::filesystem::directory_iterator(s.config.path()))
    if (e.path().filename().string().starts_with("saved_scripts.json.unreadable-"))
      kept = read_file_text(e.path()) == "{not json";
  EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace pelmora
