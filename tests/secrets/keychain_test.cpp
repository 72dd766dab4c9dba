/*
 * Checks that secrets reach the desktop keychain, and that loading the state falls back to the
 * encrypted file when the keychain cannot be used. Tests that need a prepared service or bus skip
 * unless the environment enables them. The fallback cases run this same binary again as a child:
 * run_child builds a shell command around it, load_and_store runs inside it, and the results come
 * back as BACKEND= and KEYCHAIN= lines on the output.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "json/read.hpp"
#include "secrets/keychain.hpp"
#include "state/app_state.hpp"
#include "test_support.hpp"

namespace pelmora {
namespace {

using testing::run_capture;
using testing::TempDir;

bool have_secret_service() { return std::getenv("PELMORA_TEST_SECRET_SERVICE") != nullptr; }

// secret-tool is a separate client, so these checks do not rely on KeychainBackend's own reads.
// The account sits in single quotes in the shell command and must not contain one.
std::string lookup(const std::string& account) {
  int status = 0;
  auto out = run_capture("secret-tool lookup service pelmora account '" + account + "' 2>/dev/null", &status);
  return status == 0 ? out : "<absent>";
}

// The link is resolved here because in a shell command /proc/self would be another process.
std::string self_exe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(Keychain, SecretsLandInTheSecretService) {
  if (!have_secret_service()) GTEST_SKIP() << "PELMORA_TEST_SECRET_SERVICE is not set";
  ASSERT_EQ(keychain_ready(), std::nullopt) << *keychain_ready();
  KeychainBackend store;
  // The keychain outlives the test, so the process id keeps entries of different runs apart.
  const std::string id = "kc-test-" + std::to_string(::getpid());
  ASSERT_TRUE(store.set(id, SecretKind::Password, "pw with ünïcode").ok());
  ASSERT_TRUE(store.set(id, SecretKind::SshPassword, "ssh pw").ok());
  ASSERT_TRUE(store.set(id, SecretKind::SshPassword, "ssh pw 2").ok());
  EXPECT_EQ(lookup(id + ":password"), "pw with ünïcode");
  EXPECT_EQ(lookup(id + ":ssh-password"), "ssh pw 2");
  EXPECT_EQ(store.get(id, SecretKind::Password).value(), "pw with ünïcode");
  EXPECT_EQ(store.get(id, SecretKind::SshKeyPassphrase).value(), std::nullopt);
  EXPECT_TRUE(store.del(id, SecretKind::SshKeyPassphrase).ok());
  ASSERT_TRUE(store.delete_all(id).ok());
  EXPECT_EQ(lookup(id + ":password"), "<absent>");
  EXPECT_EQ(lookup(id + ":ssh-password"), "<absent>");
  EXPECT_EQ(store.get(id, SecretKind::Password).value(), std::nullopt);
}

TEST(Keychain, StateLoadChoosesKeychain) {
  if (!have_secret_service()) GTEST_SKIP() << "PELMORA_TEST_SECRET_SERVICE is not set";
  TempDir dir;
  auto state = load_app_state(dir.path());
  ASSERT_TRUE(state.ok());
  EXPECT_FALSE((*state)->uses_encrypted_file);
  EXPECT_FALSE(std::filesystem::exists(dir / "secret.key"));
}

// Run in a child process (keychain readiness is decided once per process): loads the state from
// PELMORA_TEST_CHILD_CONFIG, stores a password and prints the backend information.
void load_and_store() {
  auto state = load_app_state(std::getenv("PELMORA_TEST_CHILD_CONFIG"));
  if (!state.ok()) {
    std::printf("loading the state failed: %s\n", state.error().display().c_str());
    std::exit(1);
  }
  if (auto stored = (*state)->secret_store->set("child", SecretKind::Password, "child-pw"); !stored.ok()) {
    std::printf("storing failed: %s\n", stored.error().display().c_str());
    std::exit(1);
  }
  // dump() without an indent stays on one line, which run_child needs because it cuts at the
  // newline.
  std::printf("BACKEND=%s\n", json::Json(secret_backend_info(**state)).dump().c_str());
  std::printf("KEYCHAIN=%s\n", keychain_ready().value_or("ready").c_str());
}
// The bool exists only to make the call during static initialisation. The name must match the
// --child= value in run_child.
[[maybe_unused]] const bool load_and_store_added = testing::add_child_main("keychain", &load_and_store);

// The child's BACKEND line, and its KEYCHAIN line in `keychain`.
std::string run_child(const std::string& wrapper, const TempDir& dir, std::string* keychain = nullptr) {
  const auto cmd = "export PELMORA_TEST_CHILD_CONFIG='" + dir.path().string() + "'; " + wrapper + " '" + self_exe() +
                   "' --child=keychain 2>&1";
  int status = 0;
  auto out = run_capture(cmd, &status);
  EXPECT_EQ(status, 0) << out;
  // The 9 is the length of "KEYCHAIN=". For "KEYCHAIN=ready" at offset 0 the newline is at 14, so
  // 14 - 0 - 9 = 5 characters are taken. Without that line *keychain keeps its value.
  if (const auto k = out.find("KEYCHAIN="); keychain != nullptr && k != std::string::npos)
    *keychain = out.substr(k + 9, out.find('\n', k) - k - 9);
  const auto at = out.find("BACKEND=");
  // With no BACKEND line the whole output is returned, so the failed comparison shows what the
  // child printed.
  return at == std::string::npos ? out : out.substr(at + 8, out.find('\n', at) - at - 8);
}

TEST(Keychain, WithoutSecretServiceTheEncryptedFileIsUsed) {
  const char* conf = std::getenv("PELMORA_TEST_DBUS_NO_SECRETS_CONF");
  if (conf == nullptr) GTEST_SKIP() << "PELMORA_TEST_DBUS_NO_SECRETS_CONF is not set";
  TempDir dir;
  const auto info = run_child(std::string("dbus-run-session --config-file='") + conf + "' --", dir);
  EXPECT_EQ(
      info,
      R"({"backend":"encrypted_file","warning":"No OS keychain was found (common on headless Linux). Secrets are encrypted at rest on disk instead, which is less secure than a real system keychain."})");
  EXPECT_TRUE(std::filesystem::exists(dir / "secret.key"));
  EXPECT_TRUE(std::filesystem::exists(dir / "secrets.enc.json"));
}

// A keychain whose default collection is locked refuses every write, so it does not count as ready:
// a private gnome-keyring is started once unlocked (creating the login keyring) and then again locked.
TEST(Keychain, LockedCollectionMeansEncryptedFile) {
  if (!have_secret_service()) GTEST_SKIP() << "PELMORA_TEST_SECRET_SERVICE is not set";
  TempDir dir;
  // Both daemon runs use this directory, so the second finds the keyring made by the first, and
  // the user's own keyrings stay out of it.
  TempDir xdg;
  // This daemon gets no --unlock. The loop polls up to 100 times, 0.05 s apart, until the service
  // name has an owner, so the child does not ask too early.
  const std::string start = R"(gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 & k=$!;
    for _ in $(seq 100); do dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break; sleep 0.05; done;)";
  // The lone _ becomes $0 of bash -c, so the child's path and flag, appended by run_child, arrive
  // as "$@". rc is kept because kill would replace $?, and run_child checks the status.
  const std::string script =
      "export XDG_DATA_HOME='" + xdg.path().string() + "' XDG_RUNTIME_DIR='" + xdg.path().string() + "'; " +
      "dbus-run-session -- bash -c 'printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets "
      ">/dev/null 2>&1 & k=$!; sleep 1; secret-tool store --label=x service probe account probe <<< v; kill $k'; "
      "dbus-run-session -- bash -c '" +
      start + " \"$@\"; rc=$?; kill $k; exit $rc' _";
  // The locked keyring must exist before the child runs; the probe write above creates it.
  std::string reason;
  const auto info = run_child(script, dir, &reason);
  EXPECT_NE(info.find("\"backend\":\"encrypted_file\""), std::string::npos) << info;
  EXPECT_EQ(reason, "the keychain's default collection is locked");
}

}  // namespace
}  // namespace pelmora
