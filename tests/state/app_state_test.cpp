/*
 * These tests load the application state from temporary config folders and check what each file in
 * it does to the start. A damaged profile list or key file stops the load with an error, while a
 * damaged known hosts file only counts as empty. Files that cannot be read must keep their
 * content.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "state/app_state.hpp"
#include "test_support.hpp"

namespace pelmora {
namespace {

using testing::read_file_text;
using testing::TempDir;
using testing::write_file_text;

// A text here makes the load use the encrypted file for secrets; std::nullopt selects the
// keychain.
const std::optional<std::string> kNoKeychain = std::string("no keychain in this test");

TEST(AppState, FirstStartCreatesFolderAndKey) {
  TempDir dir;
  // Neither level exists yet, so the load has to create the parent too.
  const auto config = dir / "a" / "b";
  auto state = load_app_state(config, kNoKeychain);
  ASSERT_TRUE(state.ok()) << state.error().display();
  EXPECT_TRUE((*state)->profiles.items.empty());
  EXPECT_TRUE((*state)->known_hosts->map.empty());
  EXPECT_EQ((*state)->known_hosts->path, config / "ssh_known_hosts.json");
  EXPECT_EQ((*state)->profiles_path, config / "connections.json");
  EXPECT_TRUE((*state)->uses_encrypted_file);
  // The key is made at the start, but the file of secrets is still absent because nothing has been
  // stored.
  EXPECT_EQ(std::filesystem::file_size(config / "secret.key"), 32u);
  EXPECT_FALSE(std::filesystem::exists(config / "secrets.enc.json"));
  EXPECT_EQ(json::Json(secret_backend_info(**state))["backend"], "encrypted_file");
}

TEST(AppState, CorruptProfileFileStopsLoadAndIsLeftAlone) {
  struct Case {
    std::string text;
    std::string failure;
  };
  // Columns count from 1 and name the character where parsing stopped. In "[] []" the second array
  // opens at column 4; in the third row the object closes without a name at column 11; in the last
  // one the second "id" ends at column 15.
  const Case cases[] = {
      {"", "invalid input: connections.json is corrupt: EOF while parsing a value at line 1 column 0"},
      {"[] []", "invalid input: connections.json is corrupt: trailing characters at line 1 column 4"},
      {"[{\"id\":\"a\"}]", "invalid input: connections.json is corrupt: missing field `name` at line 1 column 11"},
      {"[{\"id\":\"a\",\"id\":\"b\"}]",
       "invalid input: connections.json is corrupt: duplicate field `id` at line 1 column 15"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file_text(dir / "connections.json", c.text);
    // The modification time also catches a rewrite with the same bytes, which comparing the text
    // would miss.
    struct stat before {};
    ::stat((dir / "connections.json").c_str(), &before);
    auto state = load_app_state(dir.path(), kNoKeychain);
    ASSERT_FALSE(state.ok()) << c.text;
    EXPECT_EQ(state.error().display(), c.failure);
    EXPECT_EQ(read_file_text(dir / "connections.json"), c.text);
    struct stat after {};
    ::stat((dir / "connections.json").c_str(), &after);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_FALSE(std::filesystem::exists(dir / "connections.json.tmp"));
  }
}

TEST(AppState, FileFaults) {
  {
    TempDir dir;
    // The byte 0xff cannot occur in UTF-8. The error is an io error and not a corrupt file, so the
    // encoding is checked before the JSON.
    write_file_text(dir / "connections.json", "[\"\xff\"]");
    auto state = load_app_state(dir.path(), kNoKeychain);
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().display(), "io error: stream did not contain valid UTF-8");
  }
  {
    TempDir dir;
    // Five bytes, where the key needs 32.
    write_file_text(dir / "secret.key", "short");
    auto state = load_app_state(dir.path(), kNoKeychain);
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().display(), "secret.key is corrupt (wrong length)");
    // With a keychain the key file is never looked at.
    auto with_keychain = load_app_state(dir.path(), std::nullopt);
    ASSERT_TRUE(with_keychain.ok());
    EXPECT_FALSE((*with_keychain)->uses_encrypted_file);
    EXPECT_EQ(json::Json(secret_backend_info(**with_keychain)).dump(), R"({"backend":"keyring","warning":null})");
  }
}

TEST(AppState, KnownHostsReadOrEmpty) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  // One value that is not a string, or text after the object, empties the whole map; trailing
  // white space is allowed.
  const Case cases[] = {
      {R"({"h:22":"SHA256:abc","[::1]:2222":"SHA256:def"} )", 2},
      {"{}", 0},
      {R"({"h:22":5})", 0},
      {"[]", 0},
      {R"({"h:22":"x"} x)", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file_text(dir / "ssh_known_hosts.json", c.text);
    auto state = load_app_state(dir.path(), kNoKeychain);
    ASSERT_TRUE(state.ok()) << c.text;
    EXPECT_EQ((*state)->known_hosts->map.size(), c.count) << c.text;
    EXPECT_EQ(read_file_text(dir / "ssh_known_hosts.json"), c.text);
  }
  TempDir dir;
  write_file_text(dir / "ssh_known_hosts.json", R"({"h:22":"SHA256:abc"})");
  auto state = load_app_state(dir.path(), kNoKeychain);
  EXPECT_EQ((*state)->known_hosts->map.at("h:22"), "SHA256:abc");
}

}  // namespace
}  // namespace pelmora
