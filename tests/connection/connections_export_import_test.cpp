/*
 * Tests the export of connection profiles to a JSON file and the preview and import that read it
 * back. The round trip saves sample profiles in one fixture, exports them, and imports the file
 * into a second, empty fixture, so that settings and stored secrets can be compared across the
 * two. Further tests cover a secret store that fails, documents that are not recognized, and files
 * in which some entries are bad. Most steps go through the fixture's call function by command
 * name, and the results are then checked in the answer, the profile list, the secret store and the
 * log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "connection/connections_export.hpp"
#include "connection/connections_import.hpp"
#include "connection/profile_store.hpp"
#include "models/profile_json.hpp"
#include "profiles/profile_fixture.hpp"

namespace pelmora {
namespace {

using testing::ProfileFixture;
using testing::read_file_text;
using testing::write_file_text;

unsigned file_mode(const std::filesystem::path& p) {
  struct stat st {};
  // EXPECT lets the function go on after a failed stat; the zeroed struct then makes it return 0,
  // which matches no mode a caller expects.
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions, so a plain file open to its owner
  // alone gives 0600.
  return st.st_mode & 0777;
}

// Three profiles that together use every setting: a tunnel with a key, a URI source, TLS files,
// every advanced option, and a bare one.
void save_sample_profiles(ProfileFixture& f) {
  // The first password holds quotes and a non-ASCII letter, so it must survive JSON escaping and
  // UTF-8 on its way through the file. The second profile has its password inside the URI, and the
  // last two leave out the color and the tunnel.
  const Json inputs[] = {
      {{"name", "Tunnelled"},
       {"color", "#12ab34"},
       {"source", {{"kind", "manual"}, {"host", "db.internal"}, {"port", 6432}}},
       {"database", "app"},
       {"username", "alice"},
       {"password", "pw-a \"quoted\" ü"},
       {"tls", {{"sslMode", "verify-full"}, {"caFile", "/ca.pem"}, {"certFile", "/c.pem"}, {"keyFile", "/k.pem"}}},
       {"sshTunnel",
        {{"enabled", true},
         {"host", "bastion"},
         {"port", 2222},
         {"username", "ops"},
         {"authMethod", "private_key"},
         {"privateKeyPath", "/id_ed25519"},
         {"privateKeyHasPassphrase", false}}},
       {"sshPassword", "ssh-pw"},
       {"sshKeyPassphrase", "key-phrase"},
       {"advanced",
        {{"appName", "pel"},
         {"connectTimeoutMs", 2500},
         {"statementTimeoutMs", 60000},
         {"searchPath", "app, public"},
         {"poolerMode", true},
         {"readOnly", true},
         {"showSystemSchemas", true}}}},
      {{"name", "By URI"},
       {"source", {{"kind", "uri"}, {"uri", "postgres://bob:uri-pw@h1:5433,h2:5434/db?application_name=x"}}}},
      {{"name", "Bare"}, {"source", {{"kind", "manual"}, {"host", "localhost"}, {"port", 5432}}}},
  };
  for (const auto& in : inputs) {
    auto r = f.call("save_connection_profile", {{"input", in}});
    // A failed ASSERT leaves this helper but not the calling test, which would go on with fewer
    // profiles.
    ASSERT_TRUE(r.ok) << r.value;
  }
}

// A profile's settings without its id and times.
Json settings_of(ConnectionProfile p) {
  p.id.clear();
  p.created_at.clear();
  p.updated_at.clear();
  return Json(p);
}

// Returns the secrets in a fixed order, with nullopt for a kind that is not stored, so the vectors
// of two profiles can be compared directly.
std::vector<std::optional<std::string>> secrets_of(AppState& state, const std::string& id) {
  std::vector<std::optional<std::string>> out;
  for (auto kind : {SecretKind::Password, SecretKind::SshPassword, SecretKind::SshKeyPassphrase})
    out.push_back(state.secret_store->get(id, kind).value());
  return out;
}

TEST(ConnectionsExport, RoundTripWithAndWithoutSecrets) {
  for (const bool with_secrets : {true, false}) {
    SCOPED_TRACE(with_secrets ? "with secrets" : "without secrets");
    // A new source and target for either round keep the profiles, secrets and log lines of the
    // first round out of the second.
    ProfileFixture source;
    save_sample_profiles(source);
    const auto dest = source.config / "export.json";
    // The file exists beforehand with mode 0644, so the 0600 check below also covers an export
    // that replaces a file others could read.
    write_file_text(dest, "old content that the export replaces");
    ::chmod(dest.c_str(), 0644);

    auto r = source.call("export_connections", {{"destPath", dest.string()}, {"includeSecrets", with_secrets}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value.dump(), R"({"exported":3})");
    // A file that holds secrets in the clear is the owner's alone.
    if (with_secrets) EXPECT_EQ(file_mode(dest), 0600u);
    const auto text = read_file_text(dest);
    EXPECT_NE(text.back(), '\n');
    const auto doc = Json::parse(text);
    // Equal text after parsing and dumping shows two-space indentation and a member order that
    // parsing preserves.
    EXPECT_EQ(doc.dump(2), text);
    EXPECT_EQ(doc["type"], "Pelmora Connections");
    EXPECT_EQ(doc["version"], 1);
    std::vector<std::string> keys;
    // With secrets the first entry has 11 members, without them 8: password, sshPassword and
    // sshKeyPassphrase are left out altogether, not written as null.
    for (const auto& [k, v] : doc["connections"][0].items()) keys.push_back(k);
    if (with_secrets)
      EXPECT_EQ(keys, (std::vector<std::string>{"name", "color", "source", "database", "username", "password", "tls",
                                                "sshTunnel", "sshPassword", "sshKeyPassphrase", "advanced"}));
    else
      EXPECT_EQ(keys, (std::vector<std::string>{"name", "color", "source", "database", "username", "tls", "sshTunnel",
                                                "advanced"}));
    // Unset settings are written as null, whereas a password that is not stored gets no member
    // even when secrets are included.
    EXPECT_EQ(doc["connections"][2]["color"], nullptr);
    EXPECT_EQ(doc["connections"][2]["sshTunnel"], nullptr);
    EXPECT_FALSE(doc["connections"][2].contains("password"));  // no password stored for it
    EXPECT_NE(source.log_text().find(
                  fmt::format("exported 3 connections; secrets included: {}", with_secrets ? "yes" : "no")),
              std::string::npos);

    ProfileFixture target;
    auto preview = target.call("preview_connections_import", {{"srcPath", dest.string()}});
    ASSERT_TRUE(preview.ok) << preview.value;
    // Index 1 is the second entry, as counting starts at zero. The address shows both hosts and
    // the database but drops "bob:uri-pw@" and the query, so a preview does not reveal the
    // password.
    EXPECT_EQ(
        preview.value[1].dump(),
        R"({"index":1,"name":"By URI","address":"postgres://h1:5433,h2:5434/db","warning":null,"error":null,"exists":false})");
    // Without a selected argument the import takes all the entries.
    auto imported = target.call("import_connections", {{"srcPath", dest.string()}});
    ASSERT_TRUE(imported.ok) << imported.value;
    EXPECT_EQ(imported.value.dump(), R"({"imported":3,"errors":[],"warnings":[]})");

    const auto before = list_profiles(*source.state);
    const auto after = list_profiles(*target.state);
    ASSERT_EQ(after.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      auto expected = before[i];
      // An import without secrets has no password to store, so has_password is the one setting
      // expected to change.
      if (!with_secrets) expected.has_password = false;
      EXPECT_EQ(settings_of(after[i]).dump(), settings_of(expected).dump());
      // Import gives a profile a new id, so secrets have to be looked up under the new id in the
      // target and the old one in the source.
      EXPECT_NE(after[i].id, before[i].id);
      if (with_secrets) EXPECT_EQ(secrets_of(*target.state, after[i].id), secrets_of(*source.state, before[i].id));
      else EXPECT_EQ(secrets_of(*target.state, after[i].id), (std::vector<std::optional<std::string>>(3)));
    }
    EXPECT_NE(target.log_text().find(fmt::format("password saved: {}", with_secrets ? "yes" : "no")),
              std::string::npos);
    // The log names no secret.
    for (const auto* secret : {"pw-a", "uri-pw", "ssh-pw", "key-phrase"}) {
      EXPECT_EQ(target.log_text().find(secret), std::string::npos) << secret;
      EXPECT_EQ(source.log_text().find(secret), std::string::npos) << secret;
    }

    // A second preview marks every entry as existing.
    auto again = target.call("preview_connections_import", {{"srcPath", dest.string()}});
    for (const auto& e : again.value) EXPECT_TRUE(e["exists"].get<bool>());
  }
}

// A secret store whose reads fail from the given profile on.
class FailingStore : public SecretBackend {
 public:
  explicit FailingStore(std::string failing_id) : failing_(std::move(failing_id)) {}
  Status set(std::string_view, SecretKind, std::string_view) override { return ok_status(); }
  // The id has to match exactly for the read to fail; other ids get the secret "s". The count goes
  // up before that check, so a failed read counts too.
  Result<std::optional<std::string>> get(std::string_view id, SecretKind) override {
    ++reads;
    if (id == failing_) return AppError::secret("the keyring is locked");
    return std::optional<std::string>("s");
  }
  Status del(std::string_view, SecretKind) override { return ok_status(); }
  int reads = 0;

 private:
  std::string failing_;
};

TEST(ConnectionsExport, SecretFailureWritesNothingAndSkippedStoreWithoutSecrets) {
  ProfileFixture f;
  save_sample_profiles(f);
  const auto profiles = list_profiles(*f.state);
  const auto dest = f.config / "out.json";
  write_file_text(dest, "keep me");
  // The failing profile is the second one, so secrets of the first have already been read when the
  // error comes. The old content must still be there, which rules out writing the file piece by
  // piece during the reads.
  FailingStore failing(profiles[1].id);
  auto r = build_connections_export(profiles, true, failing, dest);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "secret store error: the keyring is locked");
  EXPECT_EQ(read_file_text(dest), "keep me");

  // Any read for the first profile would fail here, so success together with a count of zero shows
  // that an export without secrets leaves the store alone.
  FailingStore untouched(profiles[0].id);
  ASSERT_TRUE(build_connections_export(profiles, false, untouched, dest).ok());
  EXPECT_EQ(untouched.reads, 0);

  // The export does not create missing parent directories; the system's error comes back as the
  // answer and is also logged.
  auto missing_dir =
      f.call("export_connections", {{"destPath", (f.config / "no/such/dir.json").string()}, {"includeSecrets", true}});
  EXPECT_FALSE(missing_dir.ok);
  EXPECT_EQ(missing_dir.value, "io error: No such file or directory (os error 2)");
  EXPECT_NE(f.log_text().find("ERROR [logging] export_connections failed: io error:"), std::string::npos)
      << f.log_text();
}

// The smallest entry the import accepts: a name and a source. Its address in a preview is "h:1".
Json entry(const std::string& name) {
  return {{"name", name}, {"source", {{"kind", "manual"}, {"host", "h"}, {"port", 1}}}};
}

TEST(ConnectionsImport, RecognitionAndDocumentFaults) {
  // A document is recognized by its type or by a Servers object; a Servers array does not count.
  // Once the type matches, version must be an unsigned integer and connections must be present,
  // but the version's value is not limited: 7 is accepted, while -1 and 1.5 are refused with the
  // reason.
  struct Case {
    std::string text;
    std::string answer;  // the preview's error text; empty when it succeeds
  } cases[] = {
      {"[]", "invalid input: Unrecognized file (expected a Pelmora connections export or pgAdmin's servers.json)"},
      {R"({"a":1})",
       "invalid input: Unrecognized file (expected a Pelmora connections export or pgAdmin's servers.json)"},
      {R"({"type":"Other","Servers":[]})",
       "invalid input: Unrecognized file (expected a Pelmora connections export or pgAdmin's servers.json)"},
      {"{", "invalid input: not a recognized connections file: EOF while parsing a value at line 1 column 1"},
      {R"({"type":"Pelmora Connections","version":1})",
       "invalid input: not a recognized connections file: missing field `connections`"},
      {R"({"type":"Pelmora Connections","version":-1,"connections":[]})",
       "invalid input: not a recognized connections file: invalid value: integer `-1`, expected u32"},
      {R"({"type":"Pelmora Connections","version":1.5,"connections":[]})",
       "invalid input: not a recognized connections file: invalid type: floating point `1.5`, expected u32"},
      {R"({"type":"Pelmora Connections","version":7,"connections":[]})", ""},
      {R"({"Servers":{}})", ""},
  };
  ProfileFixture f;
  const auto path = f.config / "in.json";
  for (const auto& c : cases) {
    write_file_text(path, c.text);
    auto r = f.call("preview_connections_import", {{"srcPath", path.string()}});
    if (c.answer.empty()) {
      EXPECT_TRUE(r.ok) << c.text << " " << r.value;
      EXPECT_EQ(r.value.dump(), "[]");
      // A recognized document without entries imports nothing and still succeeds.
      auto imported = f.call("import_connections", {{"srcPath", path.string()}});
      EXPECT_EQ(imported.value.dump(), R"({"imported":0,"errors":[],"warnings":[]})");
    } else {
      EXPECT_FALSE(r.ok) << c.text;
      EXPECT_EQ(r.value, c.answer) << c.text;
    }
  }
  auto missing = f.call("preview_connections_import", {{"srcPath", (f.config / "absent.json").string()}});
  EXPECT_EQ(missing.value, "io error: No such file or directory (os error 2)");

  // The own document wins over a Servers member; a type in another case does not.
  Json both = {{"type", "Pelmora Connections"},
               {"version", 1},
               {"connections", {entry("own")}},
               {"Servers", {{"1", {{"Name", "pg"}, {"Host", "x"}}}}}};
  write_file_text(path, both.dump());
  EXPECT_EQ(f.call("preview_connections_import", {{"srcPath", path.string()}}).value[0]["name"], "own");
  both["type"] = "pelmora connections";
  // With the type no longer matching, the same file is read through its Servers member, so the
  // preview shows "pg" in place of "own".
  write_file_text(path, both.dump());
  EXPECT_EQ(f.call("preview_connections_import", {{"srcPath", path.string()}}).value[0]["name"], "pg");
}

TEST(ConnectionsImport, EntriesSelectionAndFailures) {
  ProfileFixture f;
  Json doc = {{"type", "Pelmora Connections"}, {"version", 1}};
  // A null is refused for tls but accepted for sshTunnel, as the with_pw entry below shows.
  Json bad_tls = entry("nulltls");
  bad_tls["tls"] = nullptr;
  Json secret_wrong = entry("badpw");
  secret_wrong["password"] = 12345;
  // An empty name, a null tunnel and an unknown member are all tolerated, so this entry can be
  // imported.
  Json with_pw = entry("");
  with_pw["password"] = "pw";
  with_pw["sshTunnel"] = nullptr;
  with_pw["extra"] = true;
  // Seven entries with indices 0 to 6. Entries 2 to 5 are unreadable for four different reasons,
  // and 0 and 6 are equal, so the import can be seen to handle duplicates.
  doc["connections"] = {entry("first"), with_pw, 5, {{"source", 1}}, bad_tls, secret_wrong, entry("first")};
  const auto path = f.config / "in.json";
  write_file_text(path, doc.dump());

  auto preview = f.call("preview_connections_import", {{"srcPath", path.string()}});
  ASSERT_TRUE(preview.ok) << preview.value;
  // Unreadable entries keep their place in the preview, so an index shown there can be passed on
  // as a selection.
  ASSERT_EQ(preview.value.size(), 7u);
  EXPECT_EQ(preview.value[1]["name"], "");
  EXPECT_EQ(preview.value[1]["address"], "h:1");
  // An entry without a readable name is called by its position counted from one, so index 2
  // becomes "Imported connection 3". One that has a name, such as "nulltls", is called by it.
  EXPECT_EQ(preview.value[2]["error"],
            "\"Imported connection 3\" can't be read: invalid type: integer `5`, expected struct FileEntry");
  EXPECT_EQ(preview.value[3]["error"], "\"Imported connection 4\" can't be read: missing field `name`");
  EXPECT_EQ(preview.value[4]["error"], "\"nulltls\" can't be read: invalid type: null, expected struct TlsOptions");
  // A secret's value never shows in a message.
  EXPECT_EQ(preview.value[5]["error"], "\"badpw\" can't be read: invalid type: integer, expected a string");
  EXPECT_EQ(
      preview.value[2].dump(),
      R"({"index":2,"name":"","address":"","warning":null,"error":"\"Imported connection 3\" can't be read: invalid type: integer `5`, expected struct FileEntry","exists":false})");

  // The repeated 1 counts once and 99 lies past the end and is ignored without an error. That
  // leaves 1, 2 and 6: entry 2 is unreadable and becomes the single error, and the other two are
  // imported.
  auto r = f.call("import_connections", {{"srcPath", path.string()}, {"selected", {6, 1, 2, 1, 99}}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["imported"], 2);
  EXPECT_EQ(r.value["errors"].size(), 1u);
  auto profiles = list_profiles(*f.state);
  ASSERT_EQ(profiles.size(), 2u);
  // Entry 1 is saved before entry 6 although the selection names 6 first.
  EXPECT_EQ(profiles[0].name, "");  // file order
  EXPECT_TRUE(profiles[0].has_password);
  EXPECT_EQ(f.state->secret_store->get(profiles[0].id, SecretKind::Password).value(), "pw");
  EXPECT_EQ(profiles[1].name, "first");
  EXPECT_NE(f.log_text().find("imported 2 connections, 1 skipped with errors, 0 with warnings"), std::string::npos);
  EXPECT_NE(f.log_text().find("WARN  [commands] import error: \"Imported connection 3\""), std::string::npos);

  // The preview now sees the saved names.
  preview = f.call("preview_connections_import", {{"srcPath", path.string()}});
  // Entry 0 was not selected, but entry 6 with the same name and address was saved, so it counts
  // as existing. Entry 4 was never saved.
  EXPECT_TRUE(preview.value[0]["exists"].get<bool>());
  EXPECT_FALSE(preview.value[4]["exists"].get<bool>());

  // An empty selection imports nothing, unlike a missing one, which imports everything.
  auto none = f.call("import_connections", {{"srcPath", path.string()}, {"selected", Json::array()}});
  EXPECT_EQ(none.value.dump(), R"({"imported":0,"errors":[],"warnings":[]})");
  // A negative index is refused as a bad argument, whereas one past the end is merely ignored.
  auto bad_arg = f.call("import_connections", {{"srcPath", path.string()}, {"selected", {-1}}});
  EXPECT_FALSE(bad_arg.ok);
  EXPECT_NE(bad_arg.value.get<std::string>().find("invalid args `selected` for command `import_connections`"),
            std::string::npos);

  // A colour the profile form refuses ends the import there; earlier entries stay saved.
  Json colour = {{"type", "Pelmora Connections"},
                 {"version", 1},
                 {"connections", {entry("kept"), entry("bad colour"), entry("never")}}};
  // The entry can still be read as JSON, so it is not skipped with an error as the unreadable ones
  // are; it fails later, when it is saved, and that fails the whole call.
  colour["connections"][1]["color"] = "red";
  write_file_text(path, colour.dump());
  auto failed = f.call("import_connections", {{"srcPath", path.string()}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "invalid input: connection color must be a #RRGGBB hex value, got \"red\"");
  // Two profiles from the selection above plus "kept" make 3; "never" comes after the failure and
  // is not reached. A caller that sees this error may therefore already have new profiles.
  EXPECT_EQ(list_profiles(*f.state).size(), 3u);
  EXPECT_EQ(list_profiles(*f.state).back().name, "kept");
}

}  // namespace
}  // namespace pelmora
