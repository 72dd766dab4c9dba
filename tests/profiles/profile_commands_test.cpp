#include <gtest/gtest.h>

#include <regex>

#include "commands/profile_commands.hpp"
#include "profiles/profile_fixture.hpp"

namespace pelmora {
namespace {

using testing::ProfileFixture;

Json manual_input(std::optional<std::string> id = std::nullopt) {
  Json in = {
      {"name", "Local"}, {"source", {{"kind", "manual"}, {"host", "localhost"}, {"port", 6543}}}, {"password", "pw1"}};
  if (id) in["id"] = *id;
  return in;
}

TEST(ProfileCommands, SaveListGetDeleteAndReload) {
  ProfileFixture f;
  EXPECT_EQ(f.call("list_connection_profiles", Json::object()).value.dump(), "[]");

  auto saved = f.call("save_connection_profile", {{"input", manual_input()}});
  ASSERT_TRUE(saved.ok) << saved.value;
  const auto id = saved.value["id"].get<std::string>();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(saved.value.dump(), Json({{"id", id},
                                      {"name", "Local"},
                                      {"color", nullptr},
                                      {"summary", "postgres://localhost:6543/postgres"},
                                      {"database", nullptr},
                                      {"readOnly", false}})
                                    .dump());

  Json uri_in = {{"name", "Remote"},
                 {"color", "#00ff00"},
                 {"source",
                  {{"kind", "uri"},
                   {"uri", " postgres://bob:pw2@db.example.com:5432/app?sslmode=verify-full&application_name=x "}}},
                 {"database", "app"},
                 {"advanced", {{"readOnly", true}}}};
  auto second = f.call("save_connection_profile", {{"input", uri_in}});
  ASSERT_TRUE(second.ok) << second.value;
  const auto id2 = second.value["id"].get<std::string>();
  EXPECT_NE(id, id2);
  EXPECT_EQ(second.value["summary"], "postgres://db.example.com:5432/app");

  auto got = f.call("get_connection_profile", {{"id", id2}});
  ASSERT_TRUE(got.ok);
  const auto& p = got.value;
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "color", "source", "database", "username", "hasPassword",
                                            "tls", "sshTunnel", "advanced", "createdAt", "updatedAt"}));
  EXPECT_EQ(p["source"]["uri"], "postgres://db.example.com:5432/app?application_name=x");
  EXPECT_EQ(p["username"], "bob");
  EXPECT_EQ(p["hasPassword"], true);
  EXPECT_EQ(p["tls"]["sslMode"], "verify-full");
  EXPECT_EQ(f.state->secret_store->get(id2, SecretKind::Password).value(), "pw2");

  // The file is the golden form of the list, and a restart reads the same list back.
  const auto before = f.call("list_connection_profiles", Json::object()).value;
  EXPECT_EQ(f.file_text(), Json::array({f.call("get_connection_profile", {{"id", id}}).value, p}).dump(2));
  f.reload();
  EXPECT_EQ(f.call("list_connection_profiles", Json::object()).value, before);
  EXPECT_EQ(f.call("get_connection_profile", {{"id", id2}}).value, p);

  // Saving under an existing id replaces in place and keeps createdAt and the stored password.
  auto edit = manual_input(id);
  edit.erase("password");
  edit["name"] = "Local 2";
  ASSERT_TRUE(f.call("save_connection_profile", {{"input", edit}}).ok);
  auto list = f.call("list_connection_profiles", Json::object()).value;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "Local 2");
  auto edited = f.call("get_connection_profile", {{"id", id}}).value;
  EXPECT_EQ(edited["hasPassword"], true);
  EXPECT_EQ(edited["createdAt"], f.call("get_connection_profile", {{"id", id}}).value["createdAt"]);

  // Delete removes the profile and its secrets; a second delete is "not found".
  auto del = f.call("delete_connection_profile", {{"id", id2}});
  ASSERT_TRUE(del.ok);
  EXPECT_TRUE(del.value.is_null());
  EXPECT_EQ(f.state->secret_store->get(id2, SecretKind::Password).value(), std::nullopt);
  auto again = f.call("delete_connection_profile", {{"id", id2}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, "not found: connection profile " + id2);
  f.reload();
  EXPECT_EQ(f.call("list_connection_profiles", Json::object()).value.size(), 1u);

  const auto log = f.log_text();
  EXPECT_NE(
      log.find("saved connection \"Remote\" (" + id2 + ") at postgres://db.example.com:5432; password saved: yes"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("deleted connection " + id2), std::string::npos);
  EXPECT_NE(log.find("delete_connection_profile failed: not found: connection profile " + id2), std::string::npos);
}

TEST(ProfileCommands, ArgumentAndLookupTexts) {
  ProfileFixture f;
  struct Case {
    std::string command;
    Json payload;
    std::string answer;
  };
  const Case cases[] = {
      {"get_connection_profile", Json::object(),
       "invalid args `id` for command `get_connection_profile`: command get_connection_profile missing required key "
       "id"},
      {"get_connection_profile",
       {{"id", 5}},
       "invalid args `id` for command `get_connection_profile`: invalid type: integer `5`, expected a string"},
      {"get_connection_profile", {{"id", "NOPE"}}, "not found: connection profile NOPE"},
      {"delete_connection_profile", Json::object(),
       "invalid args `id` for command `delete_connection_profile`: command delete_connection_profile missing required "
       "key id"},
      {"save_connection_profile",
       {{"input", {{"source", {{"kind", "manual"}, {"host", "h"}, {"port", 1}}}}}},
       "invalid args `input` for command `save_connection_profile`: missing field `name`"},
      {"save_connection_profile",
       {{"input", {{"name", "n"}, {"source", {{"kind", "manual"}, {"host", "h"}, {"port", 1}}}, {"tls", nullptr}}}},
       "invalid args `input` for command `save_connection_profile`: invalid type: null, expected struct TlsOptions"},
      {"save_connection_profile",
       {{"input", {{"name", "n"}, {"color", "#12345"}, {"source", {{"kind", "manual"}, {"host", "h"}, {"port", 1}}}}}},
       "invalid input: connection color must be a #RRGGBB hex value, got \"#12345\""},
  };
  for (const auto& c : cases) {
    auto a = f.call(c.command, c.payload);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.value, c.answer) << c.payload;
  }
  EXPECT_EQ(
      f.call("secret_backend_info", Json::object()).value.dump(),
      R"({"backend":"encrypted_file","warning":"No OS keychain was found (common on headless Linux). Secrets are encrypted at rest on disk instead, which is less secure than a real system keychain."})");
  EXPECT_FALSE(std::filesystem::exists(f.config / "connections.json"));
}

TEST(ProfileCommands, FailedFileWriteKeepsChangeInMemoryAndSecrets) {
  ProfileFixture f;
  // A folder where the file should be makes every write fail.
  std::filesystem::create_directory(f.config / "connections.json");
  auto a = f.call("save_connection_profile", {{"input", manual_input("fixed")}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.get<std::string>().starts_with("io error: ")) << a.value;
  EXPECT_EQ(f.call("list_connection_profiles", Json::object()).value.size(), 1u);
  EXPECT_EQ(f.state->secret_store->get("fixed", SecretKind::Password).value(), "pw1");
  auto d = f.call("delete_connection_profile", {{"id", "fixed"}});
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(f.state->secret_store->get("fixed", SecretKind::Password).value(), "pw1");
}

}  // namespace
}  // namespace pelmora
