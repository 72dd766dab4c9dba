/*
 * Checks that the sidebar layout store writes a JSON document to a file and reads the same
 * document back. Saving and reading meet in the file at store.path, which has to be set first. A
 * missing file and text that is not JSON both read as null, while bytes that are not UTF-8 give an
 * error.
 */
#include <gtest/gtest.h>

#include <thread>

#include "commands/sidebar_layout.hpp"
#include "test_support.hpp"

namespace pelmora {
namespace {

TEST(SidebarLayout, StoresAndReturnsTheDocumentUnchanged) {
  testing::TempDir dir;
  SidebarLayoutStore store;
  store.path = dir.path() / "sidebar_layout.json";

  auto first = get_sidebar_layout(store);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->is_null());

  const auto layout = json::Json::parse(
      R"({"version":1,"root":[{"type":"folder","name":"Prod","id":"f1","collapsed":true,"children":[{"type":"connection","id":"c1"}]},{"type":"connection","id":"c2"}]})");
  ASSERT_TRUE(save_sidebar_layout(store, {layout}).ok());
  const auto text = testing::read_file_text(store.path);
  // Indentation is two spaces and version stays first: the 20 characters are 2 for the brace line,
  // 16 for the version line with its newline, and 2 of the next indent.
  EXPECT_EQ(text.substr(0, 20), "{\n  \"version\": 1,\n  ");
  EXPECT_NE(text.back(), '\n');
  auto back = get_sidebar_layout(store);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->dump(), layout.dump());  // same members in the same order
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "sidebar_layout.json.tmp"));

  ASSERT_TRUE(save_sidebar_layout(store, {nullptr}).ok());
  EXPECT_EQ(testing::read_file_text(store.path), "null");
  EXPECT_TRUE(get_sidebar_layout(store)->is_null());
}

TEST(SidebarLayout, UnparsableIsNullUnreadableFails) {
  testing::TempDir dir;
  SidebarLayoutStore store;
  store.path = dir.path() / "sidebar_layout.json";
  // These fail as JSON through trailing text, no text, an unclosed object and a trailing comma.
  for (std::string text : {"{\"root\": []} trailing", "", "{", "[1,]"}) {
    testing::write_file_text(store.path, text);
    auto r = get_sidebar_layout(store);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_TRUE(r->is_null()) << text;
  }
  // The byte 0xFF occurs nowhere in valid UTF-8.
  testing::write_file_text(store.path, "\"\xff\"");
  auto bad = get_sidebar_layout(store);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "io error: stream did not contain valid UTF-8");
}

TEST(SidebarLayout, OverlappingSavesLeaveOneWholeDocument) {
  testing::TempDir dir;
  SidebarLayoutStore store;
  store.path = dir.path() / "sidebar_layout.json";
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      // The long pad has the same length for all 16 writers, so a cut document shows up whichever
      // save comes last.
      json::Json doc = {{"version", 1}, {"root", json::Json::array()}, {"writer", i}, {"pad", std::string(20000, 'x')}};
      for (int k = 0; k < 10; ++k)
        if (!save_sidebar_layout(store, {doc}).ok()) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  auto r = get_sidebar_layout(store);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->is_object());
  EXPECT_EQ((*r)["pad"].get<std::string>().size(), 20000u);
}

}  // namespace
}  // namespace pelmora
