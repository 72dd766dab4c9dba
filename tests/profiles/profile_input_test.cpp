/*
 * Feeds connection addresses, TLS options, colours and secrets to build_profile_from_input and
 * checks both the profile that comes back and what has landed in the secret store. Table rows each
 * get a fresh ProfileFixture, because they share one id and a password stored by one row would
 * otherwise show up in the next. The second half of the colour test keeps a single fixture on
 * purpose: its later steps rely on secrets and a profile saved by the earlier ones. The last test
 * swaps the store for one that starts refusing writes.
 */
#include <gtest/gtest.h>

#include "connection/profile_input.hpp"
#include "connection/profile_store.hpp"
#include "profiles/profile_fixture.hpp"

namespace pelmora {
namespace {

using testing::ProfileFixture;

// The id is set by hand so that a test can look up the stored secrets even when the build fails
// and returns no profile to take an id from.
ConnectionProfileInput uri_input(const std::string& uri) {
  ConnectionProfileInput in;
  in.id = "fixed";
  in.name = "n";
  in.source = ConnectionSource{SourceKind::Uri, "", 0, uri};
  return in;
}

// Unwrapping the outer result leaves two different answers: nullopt means no password is stored,
// while an empty string is a stored password that happens to be empty.
std::optional<std::string> stored_password(ProfileFixture& f, const std::string& id = "fixed") {
  return f.state->secret_store->get(id, SecretKind::Password).value();
}

TEST(ProfileInput, UriSteps) {
  struct Case {
    std::string uri;
    std::optional<std::string> input_user;
    std::string stored;
    std::optional<std::string> user;
    std::optional<std::string> password;
  };
  // In the first row the user info is cut out and percent-decoded, so me%40corp becomes me@corp.
  // In the third, ui from the user info wins over q from the query, yet both leave the address. A
  // user given as a parameter is read but stays in the address. Of repeated parameters the first
  // counts (a and 1), and both passwords are removed. An @ after the path's slash, as in d@b, is
  // not user info.
  const Case cases[] = {
      {"postgres://me%40corp:p%40ss@h/db", std::nullopt, "postgres://h/db", "me@corp", "p@ss"},
      {"postgres://me:pw@h/db", "other", "postgres://h/db", "other", "pw"},
      {"postgres://me:ui@h/db?password=q&a=1", std::nullopt, "postgres://h/db?a=1", "me", "ui"},
      {"postgres://me@h/db?password=q", std::nullopt, "postgres://h/db", "me", "q"},
      {"postgres://h/d@b?user=u", std::nullopt, "postgres://h/d@b?user=u", "u", std::nullopt},
      {"postgres://h/db?user=a&user=b&password=1&password=2", std::nullopt, "postgres://h/db?user=a&user=b", "a", "1"},
      {"host=h password = 'it\\'s x'  user=u", std::nullopt, "host=h user=u", "u", "it's x"},
      {"password='a://b' host=h", std::nullopt, "host=h", std::nullopt, "a://b"},
      {"postgres://u:pa?ss@h/db", std::nullopt, "postgres://h/db", "u", "pa?ss"},
      {" \t ", std::nullopt, "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ProfileFixture f;
    auto in = uri_input(c.uri);
    // A user name in the input wins over the one in the address: the second row ends with other,
    // not me, while pw is still taken from the address.
    in.username = c.input_user;
    auto p = build_profile_from_input(*f.state, in);
    ASSERT_TRUE(p.ok()) << c.uri << ": " << p.error().display();
    EXPECT_EQ(p->source.uri, c.stored) << c.uri;
    EXPECT_EQ(p->username, c.user) << c.uri;
    EXPECT_EQ(stored_password(f), c.password) << c.uri;
    EXPECT_EQ(p->has_password, c.password.has_value()) << c.uri;
  }
}

TEST(ProfileInput, SslModeAndTlsFiles) {
  struct Case {
    std::string uri;
    std::optional<SslMode> mode;  // nullopt: refused
  };
  // Modes are matched without regard to case, and allow is turned into Disable. An empty value or
  // an underscore for the hyphen is refused, not replaced by a default.
  const Case cases[] = {
      {"postgres://h/db?sslmode=allow", SslMode::Disable},
      {"postgres://h/db?sslmode=disable", SslMode::Disable},
      {"postgres://h/db?sslmode=Require", SslMode::Require},
      {"postgres://h/db?sslmode=Verify-Full", SslMode::VerifyFull},
      {"host=h sslmode=VERIFY-CA", SslMode::VerifyCa},
      {"postgres://h/db?sslmode=prefer", SslMode::Prefer},
      {"postgres://h/db", SslMode::VerifyCa},  // the input's own mode stays
      {"postgres://h/db?sslmode=verify_full", std::nullopt},
      {"postgres://h/db?sslmode=", std::nullopt},
      {"host=h sslmode=on", std::nullopt},
  };
  for (const auto& c : cases) {
    ProfileFixture f;
    auto in = uri_input(c.uri);
    in.tls.ssl_mode = SslMode::VerifyCa;
    // Gives the build something to write, so that the empty store after a refusal shows that the
    // mode was checked first.
    in.password = "pw";
    auto p = build_profile_from_input(*f.state, in);
    if (!c.mode) {
      ASSERT_FALSE(p.ok()) << c.uri;
      EXPECT_EQ(p.error().kind(), AppErrorKind::InvalidInput);
      EXPECT_TRUE(p.error().display().starts_with("invalid input: sslmode \"")) << p.error().display();
      EXPECT_EQ(stored_password(f), std::nullopt) << "nothing is written before the checks pass";
      continue;
    }
    ASSERT_TRUE(p.ok()) << c.uri << ": " << p.error().display();
    EXPECT_EQ(p->tls.ssl_mode, *c.mode) << c.uri;
  }
  ProfileFixture f;
  auto in =
      uri_input("postgres://h/db?sslrootcert=%2Fca.pem&sslcert=&sslkey=k&sslnegotiation=direct&sslpassword=x&a=1");
  // An empty sslcert= still counts as given: it replaces /old with an empty string. The other TLS
  // parameters also leave the address, including sslnegotiation and sslpassword, so just a=1
  // remains.
  in.tls.cert_file = "/old";
  auto p = build_profile_from_input(*f.state, in);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->tls.ca_file, "/ca.pem");
  EXPECT_EQ(p->tls.cert_file, "");
  EXPECT_EQ(p->tls.key_file, "k");
  EXPECT_EQ(p->source.uri, "postgres://h/db?a=1");
}

TEST(ProfileInput, ColourIdsSecretsAndTimestamps) {
  // The last two values are seven bytes long, like a valid colour, so a length check alone would
  // let them through.
  for (std::string bad : {"", "123456", "#12345g", "#1234\xc3\xa9"}) {
    ProfileFixture f;
    ConnectionProfileInput in = uri_input("host=h");
    in.color = bad;
    in.password = "pw";
    auto p = build_profile_from_input(*f.state, in);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().display(), "invalid input: connection color must be a #RRGGBB hex value, got \"" + bad + "\"");
    EXPECT_EQ(stored_password(f), std::nullopt);
  }
  ProfileFixture f;
  ConnectionProfileInput in;
  in.name = "";
  in.color = "#aBc123";
  in.source = ConnectionSource{SourceKind::Manual, " h ", 5432, ""};
  // There is no tunnel yet, so this secret must not reach the store. It stays in the input and is
  // written by the second build, once a tunnel is set.
  in.ssh_password = "dropped";
  auto p = build_profile_from_input(*f.state, in);
  ASSERT_TRUE(p.ok());
  // The input had no id, so one of 36 characters, the length of a UUID's text, was made.
  EXPECT_EQ(p->id.size(), 36u);
  EXPECT_EQ(p->color, "#aBc123");
  EXPECT_EQ(p->source.host, " h ");
  EXPECT_FALSE(p->has_password);
  EXPECT_EQ(f.state->secret_store->get(p->id, SecretKind::SshPassword).value(), std::nullopt);

  // With a tunnel (even disabled) the SSH secrets are written and the passphrase flag is set.
  in.id = p->id;
  // The final false is the passphrase flag as the caller gives it; the passphrase supplied below
  // makes the build return it as true.
  in.ssh_tunnel = SshTunnelOptions{false, "b", 22, "u", SshAuthMethod::PrivateKey, "/k", false};
  in.ssh_key_passphrase = "phrase";
  // An empty password is still a password: it is written, and has_password becomes true. Leaving
  // the field unset is what means no change.
  in.password = "";
  auto q = build_profile_from_input(*f.state, in);
  ASSERT_TRUE(q.ok());
  EXPECT_TRUE(q->ssh_tunnel->private_key_has_passphrase);
  EXPECT_TRUE(q->has_password);
  EXPECT_EQ(stored_password(f, p->id), "");
  EXPECT_EQ(f.state->secret_store->get(p->id, SecretKind::SshPassword).value(), "dropped");
  EXPECT_EQ(f.state->secret_store->get(p->id, SecretKind::SshKeyPassphrase).value(), "phrase");

  // A stored profile keeps createdAt and hasPassword when saved again without a password.
  auto stored = *q;
  // A value the clock would not give now, so a kept createdAt can be told from a new one.
  stored.created_at = "42";
  ASSERT_TRUE(persist_profiles(*f.state, stored).ok());
  ConnectionProfileInput edit = in;
  edit.password.reset();
  edit.ssh_tunnel.reset();
  auto r = build_profile_from_input(*f.state, edit);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->created_at, "42");
  EXPECT_TRUE(r->has_password);
  EXPECT_NE(r->updated_at, "42");
  // Ids are compared exactly.
  EXPECT_FALSE(find_profile(*f.state, "X" + p->id.substr(1)).ok());
}

// A store that refuses writes after a number of them.
class RefusingStore final : public SecretBackend {
 public:
  // The counter is compared before it drops: with 1 allowed, the first write sees 1 and passes,
  // the second sees 0 and is refused.
  explicit RefusingStore(int allowed) : allowed_(allowed) {}
  Status set(std::string_view id, SecretKind kind, std::string_view value) override {
    if (allowed_-- <= 0) return AppError::secret("the keychain is locked");
    written.emplace_back(secret_entry_key(id, kind), value);
    return ok_status();
  }
  Result<std::optional<std::string>> get(std::string_view, SecretKind) override { return std::optional<std::string>{}; }
  Status del(std::string_view, SecretKind) override { return ok_status(); }
  std::vector<std::pair<std::string, std::string>> written;

 private:
  int allowed_;
};

TEST(ProfileInput, RefusedSecretWriteEndsTheBuild) {
  // The input carries two secrets, a password and a key passphrase, so 0 fails on the first write
  // and 1 on the second.
  for (int allowed : {0, 1}) {
    ProfileFixture f;
    auto store = std::make_unique<RefusingStore>(allowed);
    // Taken before ownership moves into the state; it stays valid because the fixture keeps the
    // store until the end of the round.
    auto* seen = store.get();
    f.state->secret_store = std::move(store);
    ConnectionProfileInput in = uri_input("host=h");
    in.password = "pw";
    in.ssh_tunnel = SshTunnelOptions{true, "b", 22, "u", SshAuthMethod::PrivateKey, "/k", false};
    in.ssh_key_passphrase = "phrase";
    auto p = build_profile_from_input(*f.state, in);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().display(), "secret store error: the keychain is locked");
    EXPECT_EQ(seen->written.size(), static_cast<std::size_t>(allowed));
  }
}

}  // namespace
}  // namespace pelmora
