/*
 * Tests the readers and strippers of PostgreSQL connection strings, in both the URL form and the
 * key=value form. One test takes libpq as the reference: it compares the values libpq finds, then
 * strips the TLS settings and the password and has libpq parse the result again. The other tests
 * pin fixed inputs to exact outputs. In a URL, take_user_info reads the part before the host and
 * connection_param reads the query, so the comparison treats the two apart.
 */
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <map>
#include <memory>

#include "connection/conn_params.hpp"

namespace pelmora {
namespace {

// libpq's own reading of a connection string: keyword to value, or nullopt when libpq refuses the text.
std::optional<std::map<std::string, std::string>> libpq_parse(const std::string& text) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(text.c_str(), &err);
  // libpq allocates the error text, so it has to be released with PQfreemem, also when parsing
  // failed.
  if (err != nullptr) PQfreemem(err);
  if (opts == nullptr) return std::nullopt;
  std::map<std::string, std::string> out;
  // The array lists the keywords libpq knows and ends at a null keyword. A null val means the text
  // did not set that keyword, so the map holds just what was given.
  for (auto* o = opts; o->keyword != nullptr; ++o)
    if (o->val != nullptr) out[o->keyword] = o->val;
  PQconninfoFree(opts);
  return out;
}

TEST(ConnParams, UrlFormOnlyWithPostgresPrefix) {
  EXPECT_TRUE(is_url_form("postgres://h"));
  EXPECT_TRUE(is_url_form("postgresql://h"));
  EXPECT_FALSE(is_url_form("password='a://b' host=h"));
  EXPECT_FALSE(is_url_form(" postgres://h"));
  EXPECT_FALSE(is_url_form("POSTGRES://h"));
  EXPECT_FALSE(is_url_form("mysql://u:p@h"));
}

// Every value our reader finds is the value libpq finds, and every value libpq finds in the query or the
// settings is found by our reader.
TEST(ConnParams, AgreesWithLibpq) {
  // Several inputs would trip a simple splitter. In "password= host=x" libpq skips the blank after
  // the equals sign, so the password is "host=x" and there is no host; "pass%77ord" is password
  // with an escaped w; and a "+" stays a plus sign.
  const std::string texts[] = {
      "host=h port=5433 dbname=shop user=me password=s3cret sslmode=require",
      "host = h   password = 'a b\\'c\\\\d' application_name=x",
      "password='a://b' host=h",
      "host=h password=with\\ space dbname='d b'",
      "password= host=x",
      "postgres://u:pw@h:5432/db?sslmode=verify-full&application_name=a%20b",
      "postgresql://h/db?pass%77ord=s3cret&user=bob",
      "postgres://u:pa?ss@h/db?sslmode=disable",
      "postgres://h/db?password=p%40ss%3Fx&sslrootcert=%2Ftmp%2Fca.pem",
      "postgres://h?application_name=a+b",
      "postgres://[::1]:5432/db?connect_timeout=5",
      "postgres://h1:5432,h2:5433/db?target_session_attrs=read-write",
  };
  const char* keys[] = {"host",
                        "port",
                        "dbname",
                        "password",
                        "sslmode",
                        "application_name",
                        "sslrootcert",
                        "connect_timeout",
                        "target_session_attrs"};
  for (const auto& text : texts) {
    auto ours_for = [&](const char* key) { return connection_param(text, key); };
    const auto theirs = libpq_parse(text);
    ASSERT_TRUE(theirs) << text;
    for (const char* key : keys) {
      auto ours = ours_for(key);
      auto it = theirs->find(key);
      // In URL form the host, port and database come from the address, not from parameters.
      const bool from_address = is_url_form(text) && (std::string(key) == "host" || std::string(key) == "port" ||
                                                      std::string(key) == "dbname");
      const auto info = take_user_info(text);
      // connection_param does not report a password from the user-info; that one is compared
      // further down through take_user_info.
      const bool from_user_info = info && info->password && std::string(key) == "password";
      if (from_address || from_user_info) continue;
      if (it == theirs->end()) {
        EXPECT_FALSE(ours) << text << " " << key;
      } else {
        ASSERT_TRUE(ours) << text << " " << key;
        EXPECT_EQ(*ours, it->second) << text << " " << key;
      }
    }
    // User-info: libpq's user and password.
    if (auto info = take_user_info(text)) {
      EXPECT_EQ(info->user, theirs->at("user")) << text;
      if (info->password) {
        EXPECT_EQ(*info->password, theirs->at("password")) << text;
      }
      // What remains carries neither.
      auto rest = libpq_parse(info->without);
      ASSERT_TRUE(rest) << info->without;
      // A password given in the query must survive the removal of the user-info, and none may
      // appear otherwise.
      EXPECT_EQ(rest->count("password") > 0, connection_param(text, "password").has_value()) << text;
    }
    // Stripping leaves a text libpq still reads, without the TLS settings and the password, and with the rest.
    const auto stripped = strip_param(strip_tls_params(text), "password");
    auto after = libpq_parse(stripped);
    ASSERT_TRUE(after) << stripped;
    for (const char* gone : {"sslmode", "sslrootcert", "sslcert", "sslkey"}) {
      EXPECT_EQ(after->count(gone), 0u) << stripped;
    }
    if (!take_user_info(text)) {
      EXPECT_EQ(after->count("password"), 0u) << stripped;
    }
    for (const char* kept : {"application_name", "connect_timeout", "target_session_attrs", "dbname", "host"}) {
      if (theirs->count(kept)) {
        EXPECT_EQ(after->at(kept), theirs->at(kept)) << stripped << " " << kept;
      }
    }
  }
}

TEST(ConnParams, StripCases) {
  struct Case {
    std::string in, out;
  };
  // When the last query parameter goes, its question mark goes too; otherwise the rest is joined
  // by single ampersands. In the key=value form the rest is joined by single spaces, with the
  // outer blanks dropped. An unterminated quote runs to the end of the text, so removing that
  // password takes "dbname=d" with it.
  const Case cases[] = {
      {"postgres://h/db", "postgres://h/db"},
      {"postgres://h/db?sslmode=require&password=x", "postgres://h/db"},
      {"postgres://h/db?a=1&sslmode=require&b=2&sslkey=k", "postgres://h/db?a=1&b=2"},
      {"postgres://h/db?ssl%6Dode=require&pass%77ord=x&a=1", "postgres://h/db?a=1"},
      {"postgres://h/db?sslmode&a=1", "postgres://h/db?a=1"},
      // a "?" inside the user-info does not open the query
      {"postgres://u:pa?ss@h/db?password=x", "postgres://u:pa?ss@h/db"},
      {"  host=h   sslmode=require  user=u ", "host=h user=u"},
      {"sslmode=require", ""},
      {"host=h password = 'x y' dbname=d", "host=h dbname=d"},
      {"password='a://b' host=h", "host=h"},
      {"host=h password='unterminated dbname=d", "host=h"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_param(strip_tls_params(c.in), "password"), c.out) << c.in;
}

TEST(ConnParams, UserInfo) {
  struct Case {
    std::string in;
    bool found;
    std::string without, user;
    std::optional<std::string> password;
  };
  // The last @ before the path ends the user-info, so "u:p@ss@h" gives the password "p@ss", and an
  // @ in the path or query does not count. Without a colon the password is absent, not empty.
  // "%zz" is no valid escape and stays as text, while "%ff" decodes to a byte that is not UTF-8
  // and the password comes back empty.
  const Case cases[] = {
      {"postgres://me%40corp:p%40ss@h/db", true, "postgres://h/db", "me@corp", "p@ss"},
      {"postgres://u:pa?ss@h/db", true, "postgres://h/db", "u", "pa?ss"},
      {"postgres://u:p@ss@h/db", true, "postgres://h/db", "u", "p@ss"},
      {"postgres://u@h", true, "postgres://h", "u", std::nullopt},
      {"postgres://h/d@b", false, "", "", std::nullopt},
      {"postgres://h/db?x=a@b", false, "", "", std::nullopt},
      {"postgres://%zz:%ff@h", true, "postgres://h", "%zz", ""},
      {"host=h user=u", false, "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto info = take_user_info(c.in);
    ASSERT_EQ(info.has_value(), c.found) << c.in;
    if (!info) continue;
    EXPECT_EQ(info->without, c.without) << c.in;
    EXPECT_EQ(info->user, c.user) << c.in;
    EXPECT_EQ(info->password, c.password) << c.in;
  }
}

TEST(ConnParams, KeyValueQuotingAndTlsKeys) {
  // Inside quotes a backslash takes the next character as it is. A key without an equals sign has
  // an empty value, and the first of two equal keys wins.
  EXPECT_EQ(connection_param("a=1 password='it\\'s a \\\\ test' b=2", "password"), "it's a \\ test");
  EXPECT_EQ(connection_param("a=1 b", "b"), "");
  EXPECT_FALSE(connection_param("postgres://h/db", "password"));
  EXPECT_EQ(connection_param("user=a user=b", "user"), "a");
  for (auto k : {"sslmode", "sslnegotiation", "sslrootcert", "sslcert", "sslkey", "sslpassword"})
    EXPECT_TRUE(is_tls_param(k)) << k;
  // Matching is case-sensitive and by exact name, so a shared ssl prefix is not enough.
  for (auto k : {"SSLMODE", "ssl", "sslcrl", "password"}) EXPECT_FALSE(is_tls_param(k)) << k;
}

}  // namespace
}  // namespace pelmora
