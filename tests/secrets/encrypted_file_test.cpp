/*
 * Checks the encrypted secret store from outside: its key file, the JSON file beside it, their
 * permissions, and what happens when either is damaged. The tests work on a temporary directory
 * and read the files directly after using the store. A second back-end opened on the same
 * directory starts with an empty cache, so it shows what was really saved. The last test hands
 * both files to Python, which checks the layout without the store's own code.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "json/read.hpp"
#include "secrets/encrypted_file.hpp"
#include "test_support.hpp"

namespace pelmora {
namespace {

using testing::read_file_text;
using testing::TempDir;
using testing::write_file_text;

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// The umask belongs to the whole process, so the destructor puts the old one back for later tests.
// At zero it strips no bits, and a file ends up 0600 only if its creator asked for that.
class UmaskZero {
 public:
  UmaskZero() : old_(::umask(0)) {}
  ~UmaskZero() { ::umask(old_); }

 private:
  mode_t old_;
};

std::unique_ptr<EncryptedFileBackend> open_ok(const std::filesystem::path& dir) {
  auto b = EncryptedFileBackend::open(dir);
  if (!b.ok()) ADD_FAILURE() << b.error().display();
  return std::move(b).value();
}

TEST(EncryptedFile, KeyAndFileAreOwnerOnlyEvenUnderUmaskZero) {
  UmaskZero umask0;
  TempDir dir;
  const auto config = dir / "new" / "config";
  // open makes the missing parent directories and the key, but no secrets file until something is
  // written.
  auto store = open_ok(config);
  ASSERT_EQ(std::filesystem::file_size(config / "secret.key"), 32u);
  EXPECT_EQ(mode_of(config / "secret.key"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(config / "secrets.enc.json"));

  // A never-stored kind is absent, also before the file exists; deleting it writes "{}".
  EXPECT_EQ(store->get("p", SecretKind::Password).value(), std::nullopt);
  ASSERT_TRUE(store->del("p", SecretKind::SshPassword).ok());
  EXPECT_EQ(read_file_text(config / "secrets.enc.json"), "{}");
  EXPECT_EQ(mode_of(config / "secrets.enc.json"), 0600u);

  ASSERT_TRUE(store->set("p", SecretKind::Password, "s3cret").ok());
  EXPECT_EQ(mode_of(config / "secrets.enc.json"), 0600u);
  EXPECT_EQ(read_file_text(config / "secrets.enc.json").find("s3cret"), std::string::npos);

  // The same key opens again; a fresh back-end (empty cache) reads what the first wrote.
  auto again = open_ok(config);
  EXPECT_EQ(again->get("p", SecretKind::Password).value(), "s3cret");
}

TEST(EncryptedFile, WrongKeyLengthRefused) {
  // One byte either side of the 32 needed, plus an empty file, which is refused rather than filled
  // with a new key.
  for (std::size_t len : {0u, 31u, 33u}) {
    TempDir dir;
    write_file_text(dir / "secret.key", std::string(len, 'k'));
    auto b = EncryptedFileBackend::open(dir.path());
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().display(), "secret.key is corrupt (wrong length)");
  }
}

TEST(EncryptedFile, MemberFormat) {
  TempDir dir;
  auto store = open_ok(dir.path());
  ASSERT_TRUE(store->set("id", SecretKind::Password, "").ok());
  auto doc = json::parse_text(read_file_text(dir / "secrets.enc.json"));
  const auto empty = doc["id:password"].get<std::string>();
  // With no plaintext the entry is a 12-byte nonce and a 16-byte tag: 28 bytes, which base64 turns
  // into 40 characters ending in two pads.
  EXPECT_EQ(empty.size(), 40u);
  EXPECT_TRUE(empty.ends_with("=="));
  ASSERT_TRUE(store->set("id", SecretKind::Password, "same").ok());
  const auto first = json::parse_text(read_file_text(dir / "secrets.enc.json"))["id:password"].get<std::string>();
  ASSERT_TRUE(store->set("id", SecretKind::Password, "same").ok());
  const auto second = json::parse_text(read_file_text(dir / "secrets.enc.json"))["id:password"].get<std::string>();
  // AES-GCM gives the same output for the same key, nonce and text, so a difference here means the
  // second save took a new nonce.
  EXPECT_NE(first, second);
  // Pretty layout, two spaces, no final newline.
  ASSERT_TRUE(store->set("id", SecretKind::SshPassword, "x").ok());
  const auto text = read_file_text(dir / "secrets.enc.json");
  EXPECT_TRUE(text.starts_with("{\n  \"")) << text;
  EXPECT_TRUE(text.ends_with("\"\n}")) << text;
  // delete_all removes the three kinds.
  ASSERT_TRUE(store->delete_all("id").ok());
  EXPECT_EQ(read_file_text(dir / "secrets.enc.json"), "{}");
}

TEST(EncryptedFile, CorruptMembers) {
  TempDir dir;
  auto writer = open_ok(dir.path());
  ASSERT_TRUE(writer->set("ok", SecretKind::Password, "value").ok());
  auto good = json::parse_text(read_file_text(dir / "secrets.enc.json"))["ok:password"].get<std::string>();
  auto raw = base64_decode(good);
  auto flipped = raw;
  // Bytes 0 to 11 are the nonce, so index 14 is the third ciphertext byte of "value". One changed
  // bit must make the tag check fail.
  flipped[14] = static_cast<char>(flipped[14] ^ 1);
  struct Case {
    std::string member;
    std::string failure;
  };
  // Eleven bytes cannot hold a nonce and get their own message. Twelve leave nothing after it and
  // 27 leave 15, one short of the tag, so both fail in decryption. The last text has 11
  // characters, not a multiple of four.
  const Case cases[] = {
      {base64_encode(std::string(11, 'n')), "secret store error: corrupt secret entry"},
      {base64_encode(std::string(12, 'n')), "secret store error: aead::Error"},
      {base64_encode(std::string(27, 'n')), "secret store error: aead::Error"},
      {base64_encode(flipped), "secret store error: aead::Error"},
      {"not base64!", "secret store error: Invalid input length."},
  };
  for (const auto& c : cases) {
    write_file_text(dir / "secrets.enc.json", json::Json{{"x:password", c.member}}.dump());
    auto reader = open_ok(dir.path());
    auto got = reader->get("x", SecretKind::Password);
    ASSERT_FALSE(got.ok()) << c.member;
    EXPECT_EQ(got.error().display(), c.failure);
  }
  write_file_text(dir / "secrets.enc.json", "{\"x:password\": 5}");
  auto reader = open_ok(dir.path());
  EXPECT_FALSE(reader->get("x", SecretKind::Password).ok());
  // Saving an unrelated entry fails too, and the file keeps its old text: a document with a
  // non-string member is not overwritten.
  EXPECT_FALSE(reader->set("y", SecretKind::Password, "v").ok());
  EXPECT_EQ(read_file_text(dir / "secrets.enc.json"), "{\"x:password\": 5}");
}

TEST(EncryptedFile, ConcurrentSavesLoseNothing) {
  TempDir dir;
  auto store = open_ok(dir.path());
  std::vector<std::thread> threads;
  // All members share one file, so overlapping saves could drop each other's entry unless the
  // store serialises them. i is captured by value because the loop changes it while threads run.
  for (int i = 0; i < 20; ++i)
    threads.emplace_back(
        [&, i] { EXPECT_TRUE(store->set(std::to_string(i), SecretKind::Password, "pw-" + std::to_string(i)).ok()); });
  for (auto& t : threads) t.join();
  auto fresh = open_ok(dir.path());
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(fresh->get(std::to_string(i), SecretKind::Password).value(), "pw-" + std::to_string(i));
}

// The file can be read by an independent implementation of AES-256-GCM (python3-cryptography).
TEST(EncryptedFile, IndependentDecryptor) {
  int status = 0;
  testing::run_capture("python3 -c 'import cryptography.hazmat.primitives.ciphers.aead' 2>/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "python3-cryptography is not installed";
  TempDir dir;
  auto store = open_ok(dir.path());
  const std::string values[] = {"", "s3cret", "ünïcödé ✓", std::string("with \"quotes\" and \\ and \n")};
  for (std::size_t i = 0; i < std::size(values); ++i)
    ASSERT_TRUE(store->set("p" + std::to_string(i), SecretKind::SshKeyPassphrase, values[i]).ok());
  // AESGCM wants the tag at the end of the ciphertext, hence raw[12:] in one piece, and None means
  // no associated data. json.dumps escapes non-ASCII characters, so the output encoding cannot
  // alter the values.
  const std::string script = R"(
import base64, json, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
d = sys.argv[1]
key = open(d + "/secret.key", "rb").read()
doc = json.load(open(d + "/secrets.enc.json"))
out = {}
for k, v in doc.items():
    raw = base64.b64decode(v, validate=True)
    out[k] = AESGCM(key).decrypt(raw[:12], raw[12:], None).decode("utf-8")
print(json.dumps(out))
)";
  write_file_text(dir / "decrypt.py", script);
  const auto out =
      testing::run_capture("python3 " + (dir / "decrypt.py").string() + " " + dir.path().string(), &status);
  ASSERT_EQ(status, 0) << out;
  const auto decrypted = json::parse_text(out);
  for (std::size_t i = 0; i < std::size(values); ++i)
    EXPECT_EQ(decrypted["p" + std::to_string(i) + ":ssh-key-passphrase"].get<std::string>(), values[i]);
}

}  // namespace
}  // namespace pelmora
