/*
 * Pins down the stored form of connection profiles: the exact text written, the variations the
 * reader accepts, the messages it refuses bad text with, and the shortened address that leaves out
 * credentials. Two hand-built profiles and one golden text are compared in both directions, so a
 * change of member order, spacing or default shows up here. The tolerance and refusal tests start
 * from small JSON texts, many of them made by with_member, which alters one member of a valid
 * record.
 */
#include <gtest/gtest.h>

#include "json/read.hpp"
#include "models/masked_address.hpp"
#include "models/profile_json.hpp"
#include "models/profiles_file.hpp"

namespace pelmora {
namespace {

ConnectionProfile manual_profile() {
  ConnectionProfile p;
  p.id = "6f1c0b2a-0000-4000-8000-000000000001";
  p.name = "Shop ünïcode";
  p.color = "#AbCdEf";
  p.source = ConnectionSource{SourceKind::Manual, "db.example.com", 5432, ""};
  p.database = "shop";
  p.username = "me";
  p.has_password = true;
  p.tls = TlsOptions{SslMode::VerifyFull, "/ca.pem", std::nullopt, std::nullopt};
  p.ssh_tunnel = SshTunnelOptions{true, "bastion", 22, "ops", SshAuthMethod::PrivateKey, std::nullopt, true};
  p.advanced.statement_timeout_ms = 30000;
  p.advanced.read_only = true;
  p.created_at = "1700000000";
  p.updated_at = "1700000100";
  return p;
}

// Sets little beyond the required fields, so its half of the golden text records the defaults,
// such as prefer for sslMode and null for sshTunnel. The name holds the characters that JSON must
// escape.
ConnectionProfile uri_profile() {
  ConnectionProfile p;
  p.id = "b";
  p.name = "Quote \" and \\ and tab\t";
  p.source = ConnectionSource{SourceKind::Uri, "", 0, "postgres://h/db?application_name=x"};
  p.created_at = "0";
  p.updated_at = "0";
  return p;
}

// Compared byte for byte, with no newline after the closing bracket. In this raw literal the
// backslashes belong to the JSON text, not to C++. The source members depend on the kind: host and
// port for manual, just uri for uri. Unset options are written as null, not left out.
constexpr const char* kGolden = R"([
  {
    "id": "6f1c0b2a-0000-4000-8000-000000000001",
    "name": "Shop ünïcode",
    "color": "#AbCdEf",
    "source": {
      "kind": "manual",
      "host": "db.example.com",
      "port": 5432
    },
    "database": "shop",
    "username": "me",
    "hasPassword": true,
    "tls": {
      "sslMode": "verify-full",
      "caFile": "/ca.pem",
      "certFile": null,
      "keyFile": null
    },
    "sshTunnel": {
      "enabled": true,
      "host": "bastion",
      "port": 22,
      "username": "ops",
      "authMethod": "private_key",
      "privateKeyPath": null,
      "privateKeyHasPassphrase": true
    },
    "advanced": {
      "appName": null,
      "connectTimeoutMs": null,
      "statementTimeoutMs": 30000,
      "searchPath": null,
      "poolerMode": false,
      "readOnly": true,
      "showSystemSchemas": false
    },
    "createdAt": "1700000000",
    "updatedAt": "1700000100"
  },
  {
    "id": "b",
    "name": "Quote \" and \\ and tab\t",
    "color": null,
    "source": {
      "kind": "uri",
      "uri": "postgres://h/db?application_name=x"
    },
    "database": null,
    "username": null,
    "hasPassword": false,
    "tls": {
      "sslMode": "prefer",
      "caFile": null,
      "certFile": null,
      "keyFile": null
    },
    "sshTunnel": null,
    "advanced": {
      "appName": null,
      "connectTimeoutMs": null,
      "statementTimeoutMs": null,
      "searchPath": null,
      "poolerMode": false,
      "readOnly": false,
      "showSystemSchemas": false
    },
    "createdAt": "0",
    "updatedAt": "0"
  }
])";

TEST(ProfilesFile, GoldenLayoutAndRoundTrip) {
  const std::vector<ConnectionProfile> list = {manual_profile(), uri_profile()};
  EXPECT_EQ(profiles_file_text(list), kGolden);
  // Reading the golden text instead of freshly written text keeps the writer and the reader from
  // agreeing on a shared mistake.
  EXPECT_EQ(read_profiles_text(kGolden), list);
  EXPECT_EQ(profiles_file_text({}), "[]");
  EXPECT_TRUE(read_profiles_text(" [ ] \n").empty());
}

// A minimal stored profile with one member replaced (or removed when the value is discarded).
std::string with_member(const std::string& name, const std::string& value, bool remove = false) {
  json::Json p = json::Json::parse(R"({"id":"a","name":"n","source":{"kind":"manual","host":"h","port":1},
    "hasPassword":false,"createdAt":"0","updatedAt":"0"})");
  // On removal the value is never parsed, which is why callers can pass an empty string that would
  // not be valid JSON.
  if (remove) p.erase(name);
  else p[name] = json::Json::parse(value);
  return "[" + p.dump() + "]";
}

TEST(ProfilesFile, ReaderTolerance) {
  // kind after host and port, unknown members, enumerations as single-member objects, advanced partial
  const auto list = read_profiles_text(R"([{"extra":[1,{"x":2}],"id":"a","name":"","color":"",
    "source":{"port":0,"host":" h ","kind":"manual","uri":"ignored"},"hasPassword":false,
    "tls":{"sslMode":{"verify-full":null}},"sshTunnel":null,"advanced":{"readOnly":true,"connectTimeoutMs":null},
    "createdAt":"0","updatedAt":"0"}])");
  ASSERT_EQ(list.size(), 1u);
  const auto& p = list[0];
  EXPECT_EQ(p.color, "");
  EXPECT_EQ(p.source.host, " h ");
  // Port 0 is within range for the reader, and the spaces around the host are kept: reading
  // neither trims nor judges the values.
  EXPECT_EQ(p.source.port, 0);
  // The mode came as an object with one member whose value is null, which reads the same as the
  // plain string.
  EXPECT_EQ(p.tls.ssl_mode, SslMode::VerifyFull);
  EXPECT_TRUE(p.advanced.read_only);
  EXPECT_FALSE(p.advanced.connect_timeout_ms);
  EXPECT_FALSE(p.ssh_tunnel);
  // Missing tls and advanced give the defaults; the array form of a record is read too.
  const auto arrays = read_profiles_text(
      R"([["a","n",null,["uri","postgres://h"],null,null,true,["require",null,null,null],
        [false,"s",2222,"u","agent",null,false],[null,5,null,null],"1","2"]])");
  ASSERT_EQ(arrays.size(), 1u);
  EXPECT_EQ(arrays[0].source.uri, "postgres://h");
  EXPECT_EQ(arrays[0].tls.ssl_mode, SslMode::Require);
  EXPECT_EQ(arrays[0].ssh_tunnel->auth_method, SshAuthMethod::Agent);
  // In array form the members go by position, in the order of the golden text. The advanced array
  // has four of its seven entries: the 5 in second place is connectTimeoutMs, and the missing last
  // three are accepted.
  EXPECT_EQ(arrays[0].advanced.connect_timeout_ms, 5u);
  // Each call returns a list of one. The first has both brackets cut off, the second just its
  // opening one, so its closing bracket ends the joined list. Two records with the same id are
  // both kept.
  const auto dup_ids =
      read_profiles_text("[" + with_member("id", "\"x\"").substr(1, with_member("id", "\"x\"").size() - 2) + "," +
                         with_member("id", "\"x\"").substr(1));
  EXPECT_EQ(dup_ids.size(), 2u);
}

TEST(ProfilesFile, ReaderRefusals) {
  struct Case {
    std::string text;
    // Only this many characters of the message are compared, so a row may stop before the column
    // or the rest of the wording.
    std::string message_start;
  };
  // Columns count from 1 and point at the last character read: in the duplicate id row, column 15
  // is the closing quote of the second "id". A null is refused for tls and advanced, although
  // leaving them out is fine. Port 65536 is one above the 16-bit limit, and 5432.0 is refused for
  // being written as a fraction, whole or not.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[] x", "trailing characters at line 1 column 4"},
      {with_member("name", "", true), "missing field `name` at line 1 column"},
      {with_member("hasPassword", "null"), "invalid type: null, expected a boolean"},
      {with_member("tls", "null"), "invalid type: null, expected struct TlsOptions"},
      {with_member("advanced", "null"), "invalid type: null, expected struct ConnectionAdvancedOptions"},
      {with_member("advanced", R"({"readOnly":null})"), "invalid type: null, expected a boolean"},
      {with_member("tls", R"({"sslMode":null})"), "invalid type: null, expected enum SslMode"},
      {with_member("tls", R"({"sslMode":"Verify-Full"})"),
       "unknown variant `Verify-Full`, expected one of `disable`, `prefer`, `require`, `verify-ca` or `verify-full`"},
      {with_member("tls", R"({"sslMode":{"verify-full":1}})"), "invalid type: integer `1`"},
      {with_member("tls", R"({"sslMode":{"verify-full":null,"prefer":null}})"), "invalid length 2"},
      {with_member("source", R"({"host":"h","port":1})"), "missing field `kind`"},
      {with_member("source", R"({"kind":"socket"})"), "unknown variant `socket`, expected one of `uri` or `manual`"},
      {with_member("source", R"({"kind":"manual","host":"h","port":65536})"), "invalid value: integer `65536`"},
      {with_member("source", R"({"kind":"manual","host":"h","port":-1})"), "invalid value: integer `-1`"},
      {with_member("source", R"({"kind":"manual","host":"h","port":5432.0})"), "invalid type: floating point `5432.0`"},
      {with_member("advanced", R"({"statementTimeoutMs":-5})"), "invalid value: integer `-5`"},
      {with_member("advanced", R"({"statementTimeoutMs":1.5})"), "invalid type: floating point `1.5`"},
      {with_member(
           "sshTunnel",
           R"({"enabled":true,"host":"h","username":"u","authMethod":"password","privateKeyHasPassphrase":false})"),
       "missing field `port`"},
      {R"([{"id":"a","id":"b"}])", "duplicate field `id` at line 1 column 15"},
      {"[\n  {\"id\": \"a\"}\n]", "missing field `name` at line 2 column 13"},
      {R"({"id":"a"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    try {
      (void)read_profiles_text(c.text);
      // Reached when the reader accepts text it should refuse; without it such a row would pass
      // silently.
      ADD_FAILURE() << "read: " << c.text;
    } catch (const json::ReadError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.message_start.size()), c.message_start) << c.text << "\n" << e.what();
    }
  }
}

TEST(MaskedAddress, NeverShowsUserInfoOrPassword) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"postgres://me@h:5432/db?sslmode=require", "postgres://***@h:5432/db"},
      {"postgresql://me:pw@h/db", "postgresql://***@h/db"},
      {"postgres://h:5432/db?application_name=x", "postgres://h:5432/db"},
      {"postgres://u:pa?ss@h/db?x=1", "postgres://***@h/db"},
      {"postgres://u:p@ss@h/db", "postgres://***@h/db"},
      {"postgres://h/d@b", "postgres://h/d@b"},
      {"host=h port=5 dbname=d user=u sslmode=require", "host=h port=5 dbname=d"},
      {"host=h user=a@b hostaddr=1.2.3.4", "host=h hostaddr=1.2.3.4"},
      {"host=h password=secret", "host=h"},
      {"password='x host=evil' host=h", "host=h"},
      {"sslmode=require", ""},
      {"host=h dbname=d?x port=1", "host=h dbname=d"},
      {"password='a://b' host=h", "host=h"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(masked_address(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pelmora
