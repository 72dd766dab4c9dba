/*
 * Checks how a pgAdmin server export becomes connection profiles. The first two tests call the
 * conversion functions on JSON values, where each entry comes out as either a candidate or an
 * error text. The last test writes an export file, sends it through the preview and import
 * commands, and then reads the answers, the log and the stored profiles.
 */
#include <gtest/gtest.h>

#include "connection/connections_import.hpp"
#include "connection/pgadmin_servers.hpp"
#include "connection/profile_store.hpp"
#include "models/profile_json.hpp"
#include "profiles/profile_fixture.hpp"

namespace pelmora {
namespace {

using testing::ProfileFixture;
using testing::write_file_text;

// Returns a reference into the entry, so the entry must outlive its use. An error entry is
// reported with its text first, because the std::get below then throws and would not name the
// cause.
const ImportCandidate& candidate(const ImportEntry& e) {
  if (const auto* error = std::get_if<std::string>(&e)) ADD_FAILURE() << "error entry: " << *error;
  return std::get<ImportCandidate>(e);
}

TEST(PgAdminServers, OrderByNumericKeys) {
  Json servers = Json::object();
  // Keys are read as unsigned 64-bit numbers: +3 counts as 3, and 01 ties with 1. Text that is no
  // such number ranks equal to the largest value, so x, 18446744073709551615, the empty key and
  // the overflowing one keep their insertion order. That needs a stable sort and an object that
  // preserves insertion order.
  for (const auto* key : {"10", "2", "x", "1", "+3", "01", "18446744073709551615", "", "18446744073709551616"})
    servers[key] = {{"Name", std::string("k") + key}, {"Host", "h"}};
  // The fallback name counts places after sorting, from 1: key 10 comes behind 1, 01, 2 and +3,
  // hence Imported server 5.
  servers["10"].erase("Name");
  auto entries = read_pgadmin_servers(servers);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(candidate(e).input.name);
  EXPECT_EQ(names, (std::vector<std::string>{"k1", "k01", "k2", "k+3", "Imported server 5", "kx",
                                             "k18446744073709551615", "k", "k18446744073709551616"}));
  EXPECT_TRUE(numeric_key_less("9", "10"));
  EXPECT_FALSE(numeric_key_less("-1", "x"));
  EXPECT_FALSE(numeric_key_less("1 ", "2 "));
}

TEST(PgAdminServers, ServerFields) {
  struct Case {
    const char* what;
    Json server;
    std::string error;  // empty: a candidate
  } errors[] = {
      {"empty host",
       {{"Name", "s"}, {"Host", ""}, {"HostAddr", "10.0.0.1"}},
       "\"s\" has no host (service-file servers aren't supported)"},
      {"service file",
       {{"Name", "svc"}, {"Service", "mysvc"}},
       "\"svc\" has no host (service-file servers aren't supported)"},
      {"no name, no host", Json::object(), "\"Imported server 1\" has no host (service-file servers aren't supported)"},
      {"port text",
       {{"Host", "h"}, {"Port", "5432"}},
       "server 1 can't be read: invalid type: string, expected u16 for `Port`"},
      {"port range",
       {{"Host", "h"}, {"Port", 70000}},
       "server 1 can't be read: invalid value: integer, expected u16 for `Port`"},
      {"name number",
       {{"Host", "h"}, {"Name", 5}},
       "server 1 can't be read: invalid type: integer, expected a string for `Name`"},
      {"not an object", "text", "server 1 can't be read: invalid type: string, expected struct PgAdminServer"},
  };
  for (const auto& c : errors) {
    // Index 0 is server 1 in the messages. An empty Host is not replaced by HostAddr, and Port
    // must be a number, not text.
    auto e = convert_pgadmin_server(0, c.server);
    ASSERT_TRUE(std::holds_alternative<std::string>(e)) << c.what;
    EXPECT_EQ(std::get<std::string>(e), c.error) << c.what;
  }

  // With no Host key, HostAddr is taken. Empty texts for the database and the certificate stay
  // present as empty, while a key path of the wrong type is dropped without an error. Unlike Port,
  // the tunnel port may be text, and an identity file selects private-key login.
  auto full = convert_pgadmin_server(
      3,
      {{"Name", "Prod"},
       {"HostAddr", "10.1.1.1"},
       {"MaintenanceDB", ""},
       {"Username", "u"},
       {"ConnectionParameters", {{"sslmode", "verify-full"}, {"sslrootcert", "/ca"}, {"sslcert", ""}, {"sslkey", 3}}},
       {"UseSSHTunnel", 1},
       {"TunnelHost", "jump"},
       {"TunnelPort", "2222"},
       {"TunnelIdentityFile", "/key"}});
  const auto& c = candidate(full);
  EXPECT_EQ(c.input.source.host, "10.1.1.1");
  EXPECT_EQ(c.input.source.port, 5432);
  EXPECT_EQ(c.input.database, std::optional<std::string>(""));
  EXPECT_EQ(c.input.tls.ssl_mode, SslMode::VerifyFull);
  EXPECT_EQ(c.input.tls.ca_file, std::optional<std::string>("/ca"));
  EXPECT_EQ(c.input.tls.cert_file, std::optional<std::string>(""));
  EXPECT_EQ(c.input.tls.key_file, std::nullopt);
  ASSERT_TRUE(c.input.ssh_tunnel);
  EXPECT_EQ(
      Json(*c.input.ssh_tunnel).dump(),
      R"({"enabled":true,"host":"jump","port":2222,"username":"","authMethod":"private_key","privateKeyPath":"/key","privateKeyHasPassphrase":false})");
  EXPECT_EQ(c.warning, std::optional<std::string>(kPgAdminPasswordWarning));
  EXPECT_FALSE(c.input.id);
  EXPECT_FALSE(c.input.password);

  // Prefer is also the outcome for odd input: Require with a capital R, allow, an empty SSLMode
  // beside an sslmode parameter, and ConnectionParameters given as text instead of an object.
  struct Tls {
    Json server;
    SslMode mode;
  } modes[] = {
      {{{"Host", "h"}, {"SSLMode", "Require"}}, SslMode::Prefer},
      {{{"Host", "h"}, {"SSLMode", "allow"}}, SslMode::Prefer},
      {{{"Host", "h"}, {"SSLMode", "disable"}}, SslMode::Disable},
      {{{"Host", "h"}, {"SSLMode", ""}, {"ConnectionParameters", {{"sslmode", "require"}}}}, SslMode::Prefer},
      {{{"Host", "h"}, {"ConnectionParameters", {{"sslmode", "verify-ca"}}}}, SslMode::VerifyCa},
      {{{"Host", "h"}, {"ConnectionParameters", "sslmode=require"}}, SslMode::Prefer},
  };
  for (const auto& m : modes)
    EXPECT_EQ(candidate(convert_pgadmin_server(0, m.server)).input.tls.ssl_mode, m.mode) << m.server;

  // The flag is on for true, the integer 1, and the texts 1 and true in any letter case; 1.0, 2,
  // yes and a trailing space leave it off. A tunnel port that is too large, negative or fractional
  // falls back to 22 instead of failing the server.
  struct Tunnel {
    Json use;
    Json port;  // null: absent
    bool tunnel;
    std::uint16_t expected_port;
  } tunnels[] = {
      {true, nullptr, true, 22}, {1, 2222, true, 2222},    {"1", "+2222", true, 2222}, {"TRUE", "70000", true, 22},
      {"tRuE", -1, true, 22},    {"True", 22.5, true, 22}, {0, 2222, false, 0},        {1.0, 2222, false, 0},
      {"yes", 2222, false, 0},   {2, 2222, false, 0},      {nullptr, 2222, false, 0},  {"true ", 2222, false, 0},
  };
  for (const auto& t : tunnels) {
    Json server = {{"Host", "h"}, {"TunnelHost", "jump"}, {"UseSSHTunnel", t.use}};
    if (!t.port.is_null()) server["TunnelPort"] = t.port;
    // Held in a local because got refers into it.
    const auto converted = convert_pgadmin_server(0, server);
    const auto& got = candidate(converted).input.ssh_tunnel;
    ASSERT_EQ(got.has_value(), t.tunnel) << t.use << " " << t.port << " " << server;
    if (got) {
      EXPECT_EQ(got->port, t.expected_port) << t.port;
      EXPECT_EQ(got->auth_method, SshAuthMethod::Password);
    }
  }
  // Without a TunnelHost there is no tunnel, whatever the flag says.
  EXPECT_FALSE(candidate(convert_pgadmin_server(0, {{"Host", "h"}, {"UseSSHTunnel", true}})).input.ssh_tunnel);
}

TEST(PgAdminServers, ImportThroughCommands) {
  ProfileFixture f;
  const auto path = f.config / "servers.json";
  // Key 2 is written before key 1, so index 0 of the preview must be the server under key 1.
  write_file_text(path, R"({"Servers": {
    "2": {"Name": "With user", "Group": "Servers", "Host": "db2", "Port": 5433, "Username": "postgres", "SSLMode": "prefer"},
    "1": {"Name": "No user", "Host": "db1"},
    "3": {"Name": "Service", "Service": "svc"}
  }})");
  auto preview = f.call("preview_connections_import", {{"srcPath", path.string()}});
  ASSERT_TRUE(preview.ok) << preview.value;
  // Comparing dumps makes the order of the fields count too. An entry that can't be converted
  // keeps its index but has an empty name and address.
  EXPECT_EQ(preview.value.dump(),
            Json::array({{{"index", 0},
                          {"name", "No user"},
                          {"address", "db1:5432"},
                          {"warning", nullptr},
                          {"error", nullptr},
                          {"exists", false}},
                         {{"index", 1},
                          {"name", "With user"},
                          {"address", "db2:5433"},
                          {"warning", kPgAdminPasswordWarning},
                          {"error", nullptr},
                          {"exists", false}},
                         {{"index", 2},
                          {"name", ""},
                          {"address", ""},
                          {"warning", nullptr},
                          {"error", "\"Service\" has no host (service-file servers aren't supported)"},
                          {"exists", false}}})
                .dump());
  // A null selection takes both candidates, and the service entry is reported without stopping
  // them. Here the warning carries the profile name in front, unlike in the preview.
  auto r = f.call("import_connections", {{"srcPath", path.string()}, {"selected", nullptr}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value.dump(), Json({{"imported", 2},
                                  {"errors", {"\"Service\" has no host (service-file servers aren't supported)"}},
                                  {"warnings", {std::string("With user: ") + kPgAdminPasswordWarning}}})
                                .dump());
  const auto log = f.log_text();
  EXPECT_NE(log.find(std::string("import warning: With user: ") + kPgAdminPasswordWarning), std::string::npos);
  EXPECT_NE(log.find("imported 2 connections, 1 skipped with errors, 1 with warnings"), std::string::npos);
  EXPECT_NE(log.find("; user set: yes, password saved: no"), std::string::npos);
  EXPECT_NE(log.find("; user set: no, password saved: no"), std::string::npos);
  // The store is asked directly, so an answer of 2 with nothing saved would fail.
  const auto profiles = list_profiles(*f.state);
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].name, "No user");
  EXPECT_EQ(profiles[1].username, std::optional<std::string>("postgres"));
}

}  // namespace
}  // namespace pelmora
