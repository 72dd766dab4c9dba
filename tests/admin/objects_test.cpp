/*
 * Checks role listing, extension actions and table maintenance against a live PostgreSQL server,
 * with each fixture test working in a scratch database. A test prepares state through superuser or
 * owner SQL, calls the code under test through a named session ("s1" may write, "ro" is
 * read-only), then compares error text or catalog entries dumped as JSON. The fixture's wrappers
 * turn success into an empty string, so one comparison covers both outcomes. Two plain tests need
 * no server: they feed JSON actions to the readers and compare the SQL, or the reader's message,
 * that results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "admin/admin_fixture.hpp"
#include "pg/objects/extensions.hpp"
#include "pg/objects/maintenance.hpp"
#include "pg/objects/roles.hpp"

namespace pelmora {
namespace {

using json::Json;
using testing::run_sync;

// Compared whole, so a refusal by our own check can't be mistaken for an error that the server
// raised.
constexpr std::string_view kReadOnly =
    "invalid input: This connection is read-only. Edit the connection to allow changes.";

// A small extension with two versions and an update path, written into the server's extension folder
// for the test and removed after it. Trusted, so the database owner may install it.
class TwoVersionExtension {
 public:
  // A direct install of 1.1 and an update from 1.0 must end with the same objects: probe_version()
  // returning 1.1 and the enum probe_kind. A failed write turns ok() false but doesn't stop the
  // later ones.
  explicit TwoVersionExtension(std::filesystem::path dir) : dir_(std::move(dir)) {
    // An install or update that names no version goes to default_version, here 1.1. SCHEMA may
    // name any schema because no schema is fixed in this control file.
    write("pelmora_probe.control",
          "default_version = '1.1'\nrelocatable = true\ntrusted = true\ncomment = 'Pelmora test probe'\n");
    write("pelmora_probe--1.0.sql",
          "CREATE FUNCTION probe_version() RETURNS text LANGUAGE sql AS $$ SELECT '1.0' $$;\n");
    write("pelmora_probe--1.1.sql",
          "CREATE FUNCTION probe_version() RETURNS text LANGUAGE sql AS $$ SELECT '1.1' $$;\n"
          "CREATE TYPE probe_kind AS ENUM ('a', 'b');\n");
    // PostgreSQL finds an update path by the file name, old--new. The function already exists in
    // 1.0, so this script has to replace it; a plain CREATE would fail.
    write("pelmora_probe--1.0--1.1.sql",
          "CREATE OR REPLACE FUNCTION probe_version() RETURNS text LANGUAGE sql AS "
          "$$ SELECT '1.1' $$;\nCREATE TYPE probe_kind AS ENUM ('a', 'b');\n");
  }
  // Removes only the files whose writing succeeded, so a half-failed set-up doesn't touch names it
  // never wrote.
  ~TwoVersionExtension() {
    for (const auto& f : written_) std::filesystem::remove(f);
  }
  // A copy would delete the same files when it goes away, while the original still needs them.
  TwoVersionExtension(const TwoVersionExtension&) = delete;
  TwoVersionExtension& operator=(const TwoVersionExtension&) = delete;
  bool ok() const { return ok_; }

 private:
  void write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    std::ofstream out(path);
    out << text;
    // Closing before the check matters: text may still sit in the stream's buffer, and a failed
    // flush shows only after close(). A file that couldn't be opened ends here too, as its stream
    // has already failed.
    out.close();
    if (!out) ok_ = false;
    else written_.push_back(path);
  }
  std::filesystem::path dir_;
  std::vector<std::filesystem::path> written_;
  bool ok_ = true;
};

// Wrappers that run one operation to its end on a session chosen by id and flatten the result for
// comparison.
class ObjectsTest : public testing::AdminFixture {
 protected:
  // Gives "" on success, else the error's display text. Without a database the action goes to the
  // scratch one.
  std::string act(const std::string& sid, std::string name, ExtensionAction action,
                  std::optional<std::string> database = std::nullopt) {
    auto s = session(sid);
    // Takes its copy of the name before the next line moves it away.
    OpTarget target{"extension", scratch->name(), name};
    auto r = run_sync(apply_extension_action(*s, database.value_or(scratch->name()), std::move(name), action, target));
    return r.ok() ? "" : r.error().display();
  }
  // Gives the catalog entry as JSON, or JSON null when the server doesn't offer that name.
  Json available(const std::string& name) {
    auto s = session();
    auto r = run_sync(list_available_extensions_catalog(shared_client(*s)));
    EXPECT_TRUE(r.ok());
    for (const auto& e : r.value())
      if (e.name == name) return Json(e);
    return nullptr;
  }
  Json installed() {
    auto s = session();
    return Json(run_sync(list_extensions_catalog(shared_client(*s))).value());
  }
  // Same result convention as act(), but here an empty string, not a missing value, selects the
  // scratch database.
  std::string maintain(const std::string& sid, std::string schema, std::string table, MaintenanceAction action,
                       std::string database = "") {
    auto s = session(sid);
    // Must be built before schema and table are moved into the call. The label is unquoted: "Sales
    // Q" and "child" give Sales Q.child.
    OpTarget target{"maintenance", scratch->name(), schema + "." + table};
    auto r = run_sync(run_table_maintenance(*s, database.empty() ? scratch->name() : database, std::move(schema),
                                            std::move(table), action, target));
    if (r.ok()) last_ms = r.value();
    return r.ok() ? "" : r.error().display();
  }
  // Tells whether a client for maintenance is still registered with the session. rfind with
  // position 0 can match only at the start of the key, so this is a prefix test.
  bool holds_maintenance_client(const std::string& sid) {
    auto s = session(sid);
    return std::any_of(s->tab_clients.begin(), s->tab_clients.end(),
                       [](const auto& kv) { return kv.first.rfind(kMaintenanceKeyPrefix, 0) == 0; });
  }
  std::uint64_t last_ms = 0;
};

// The role names carry the scratch database's name because roles are shared by the whole server.
// For a scratch name t1 the group is Group "t1", which SQL writes as "Group ""t1""".
TEST_F(ObjectsTest, RolesWithAttributesMembershipsAndComments) {
  const auto tag = scratch->name();
  const auto group = fmt::format("Group \"{}\"", tag), member = fmt::format("member_{}", tag);
  const auto quoted_group = fmt::format("\"Group \"\"{}\"\"\"", tag);
  // The group comes first, since IN ROLE needs it to exist. The member differs from the defaults
  // in several attributes, so a field that is mixed up or not read shows in the comparison.
  ASSERT_EQ(as_superuser(fmt::format("CREATE ROLE {} NOLOGIN CREATEDB; "
                                     "CREATE ROLE {} LOGIN CONNECTION LIMIT 3 VALID UNTIL '2031-01-02 03:04:05+00' "
                                     "NOINHERIT BYPASSRLS IN ROLE {}, pg_read_all_data; "
                                     "COMMENT ON ROLE {} IS 'It''s a member'",
                                     quoted_group, member, quoted_group, member)),
            "");
  // Roles belong to the whole server: drop them again whatever happens below.
  struct Drop {
    std::string sql;
    ~Drop() {
      // Connects anew, to the postgres database, so the clean-up doesn't depend on the session
      // under test. A destructor can't report a failure to the test, hence the ignored result.
      testing::AdminConn su(testing::superuser_conninfo("postgres"));
      (void)su.exec(sql);
    }
  } drop{fmt::format("DROP ROLE IF EXISTS {}; DROP ROLE IF EXISTS {}", member, quoted_group)};

  auto s = session();
  const auto roles = run_sync(list_roles_catalog(shared_client(*s)));
  ASSERT_TRUE(roles.ok()) << roles.error().display();
  const auto& list = roles.value();
  // Gives an iterator into the listing, or end() for an unknown name; the two assertions below
  // guard the dereferences that follow.
  auto at = [&](const std::string& name) {
    return std::find_if(list.begin(), list.end(), [&](const RoleInfo& r) { return r.name == name; });
  };
  ASSERT_NE(at(member), list.end());
  ASSERT_NE(at(group), list.end());
  // Parsing and dumping the expected text removes its line breaks and indentation. The group name
  // goes in through Json(group).dump(), which adds the quotes and escapes those inside the name.
  EXPECT_EQ(Json(*at(member)).dump(),
            Json::parse(fmt::format(R"({{"name":"{}","canLogin":true,"superuser":false,"createDb":false,
              "createRole":false,"replication":false,"bypassRls":true,"inherit":false,"connectionLimit":3,
              "validUntil":"2031-01-02 03:04:05+00","memberOf":[{},"pg_read_all_data"],
              "comment":"It's a member","system":false}})",
                                    member, Json(group).dump()))
                .dump());
  // What was never set: a connection limit of -1 means no limit in PostgreSQL, and a missing
  // expiry or comment is null, not an empty string.
  EXPECT_EQ(Json(*at(group)).dump(),
            Json::parse(fmt::format(R"({{"name":{},"canLogin":false,"superuser":false,"createDb":true,
              "createRole":false,"replication":false,"bypassRls":false,"inherit":true,"connectionLimit":-1,
              "validUntil":null,"memberOf":[],"comment":null,"system":false}})",
                                    Json(group).dump()))
                .dump());
  // Ordinary roles first, then the predefined ones, each group by name.
  const auto first_system = std::find_if(list.begin(), list.end(), [](const RoleInfo& r) { return r.system; });
  // Needed first, because all_of is true for an empty range and would pass if no predefined role
  // were listed.
  ASSERT_NE(first_system, list.end());
  EXPECT_TRUE(
      std::all_of(first_system, list.end(), [](const RoleInfo& r) { return r.system && r.name.rfind("pg_", 0) == 0; }));
  EXPECT_TRUE(std::none_of(list.begin(), first_system, [](const RoleInfo& r) { return r.system; }));
  // The order is by byte, not by a language's rules: "Group" sorts before "member_" because
  // capitals come first.
  EXPECT_TRUE(std::is_sorted(first_system, list.end(), [](auto& a, auto& b) { return a.name < b.name; }));
  EXPECT_TRUE(std::is_sorted(list.begin(), first_system, [](auto& a, auto& b) { return a.name < b.name; }));

  // The same roles from another database; a missing one fails with the server's connection error.
  auto other = run_sync(client_for_database(*s, "postgres"));
  ASSERT_TRUE(other.ok());
  // Roles belong to no single database, so the listing must be equally long from here.
  EXPECT_EQ(run_sync(list_roles_catalog(*other.value()->client)).value().size(), list.size());
  EXPECT_NE(run_sync(client_for_database(*s, "no_such_db_here")).error().display().find("does not exist"),
            std::string::npos);
}

TEST_F(ObjectsTest, ExtensionsInstallUpdateAndDrop) {
  // A superuser connection, since PostgreSQL by default lets only superusers read pg_config.
  testing::AdminConn su(testing::superuser_conninfo(scratch->name()));
  const std::filesystem::path share = su.scalar("SELECT setting FROM pg_config WHERE name = 'SHAREDIR'");
  TwoVersionExtension probe(share / "extension");
  // The path is the server's, used here as a local one, so the test can run only where both share
  // the folder and it is writable.
  if (!probe.ok()) GTEST_SKIP() << "cannot write into " << share;

  EXPECT_EQ(installed().dump(),
            R"([{"name":"plpgsql","version":"1.0","schema":"pg_catalog","comment":"PL/pgSQL procedural language"}])");
  EXPECT_EQ(
      available("pelmora_probe").dump(),
      R"({"name":"pelmora_probe","defaultVersion":"1.1","installedVersion":null,"schema":null,"comment":"Pelmora test probe"})");

  // Read-only: every kind refused before a connection to the database is opened.
  for (const auto& action : {ExtensionAction{ExtensionAction::Kind::Update, {}, false},
                             ExtensionAction{ExtensionAction::Kind::Install, {}, false},
                             ExtensionAction{ExtensionAction::Kind::Drop, {}, true}}) {
    EXPECT_EQ(act("ro", "pelmora_probe", action, "postgres"), kReadOnly);
  }
  // The refusals above aim at "postgres" because this session has no client for it yet; one opened
  // before the check would be counted here.
  EXPECT_EQ(session("ro")->database_clients.count("postgres"), 0u);

  // A name made only of blanks counts as missing.
  EXPECT_EQ(act("s1", "  \t", {ExtensionAction::Kind::Install, {}, false}), "invalid input: extension name missing");
  // The quote in the name reaches the server intact. The display text joins message, detail and
  // hint, each on its own line.
  EXPECT_EQ(act("s1", "no\"such", {ExtensionAction::Kind::Install, {}, false}),
            "extension \"no\"such\" is not available\n"
            "Could not open extension control file \"" +
                (share / "extension" / "no\"such.control").string() +
                "\": No such file or directory.\nHint: The extension must first be installed on the system where "
                "PostgreSQL is running.");

  // Install version 1.0 into a schema with a space and capitals, then update it to 1.1.
  ASSERT_EQ(as_owner("CREATE SCHEMA \"Probe Home\""), "");
  // Done in plain SQL because the old version has to be named, which the install actions here
  // don't do.
  ASSERT_EQ(as_owner("CREATE EXTENSION pelmora_probe VERSION '1.0' SCHEMA \"Probe Home\""), "");
  EXPECT_EQ(available("pelmora_probe")["installedVersion"], "1.0");
  EXPECT_EQ(available("pelmora_probe")["schema"], "Probe Home");
  // Succeeds without changing the installed 1.0; only the update that follows brings 1.1.
  EXPECT_EQ(act("s1", "pelmora_probe", {ExtensionAction::Kind::Install, {}, false}), "") << "IF NOT EXISTS";
  EXPECT_EQ(act("s1", "pelmora_probe", {ExtensionAction::Kind::Update, {}, false}), "");
  EXPECT_EQ(available("pelmora_probe")["installedVersion"], "1.1");

  // A dependent column blocks a plain drop; CASCADE drops it with the extension.
  ASSERT_EQ(as_owner("CREATE TABLE uses_probe (k \"Probe Home\".probe_kind)"), "");
  const auto refused = act("s1", "pelmora_probe", {ExtensionAction::Kind::Drop, {}, false});
  // Only the start is compared, as the details about dependent objects follow it.
  EXPECT_EQ(refused.rfind("cannot drop extension pelmora_probe because other objects depend on it", 0), 0u) << refused;
  EXPECT_EQ(act("s1", "pelmora_probe", {ExtensionAction::Kind::Drop, {}, true}), "");
  EXPECT_EQ(available("pelmora_probe")["installedVersion"], nullptr);
  // The table survives the cascade and loses only its column. PostgreSQL keeps a row for a dropped
  // column, marked attisdropped, and system columns have negative numbers, so both are filtered
  // out to reach 0.
  EXPECT_EQ(owner_scalar("SELECT count(*) FROM pg_attribute WHERE attrelid = 'uses_probe'::regclass AND attnum > 0 "
                         "AND NOT attisdropped"),
            "0");

  // Install with and without a schema.
  EXPECT_EQ(act("s1", "pelmora_probe", {ExtensionAction::Kind::Install, std::string("Probe Home"), false}), "");
  EXPECT_EQ(available("pelmora_probe")["schema"], "Probe Home");
  EXPECT_EQ(available("pelmora_probe")["installedVersion"], "1.1");
  // A plain drop works now, as the cascade removed the column that depended on the extension.
  EXPECT_EQ(act("s1", "pelmora_probe", {ExtensionAction::Kind::Drop, {}, false}), "");
  EXPECT_EQ(act("s1", "pelmora_probe", {ExtensionAction::Kind::Install, {}, false}), "");
  // Without a schema the extension lands in the first one on the search path, public here.
  EXPECT_EQ(available("pelmora_probe")["schema"], "public");
  EXPECT_EQ(act("s1", "pelmora_probe", {ExtensionAction::Kind::Drop, {}, false}), "");
}

TEST(ExtensionStatements, QuoteAndReadActions) {
  struct Case {
    const char* action;
    const char* name;
    const char* expect;  // the statement, or the reader's message
  };
  // Quoting doubles inner quotes: a"b becomes "a""b". A null schema counts as absent and unknown
  // keys are ignored, but an empty schema is passed on. A drop must state cascade, and kinds are
  // case-sensitive.
  const Case cases[] = {
      {R"({"kind":"install"})", "hstore", "CREATE EXTENSION IF NOT EXISTS \"hstore\""},
      {R"({"kind":"install","schema":null,"other":1})", "hstore", "CREATE EXTENSION IF NOT EXISTS \"hstore\""},
      {R"({"kind":"install","schema":"My \"S\""})", "a\"b",
       "CREATE EXTENSION IF NOT EXISTS \"a\"\"b\" SCHEMA \"My \"\"S\"\"\""},
      {R"({"kind":"install","schema":""})", "x", "CREATE EXTENSION IF NOT EXISTS \"x\" SCHEMA \"\""},
      {R"({"kind":"update"})", "Up Date", "ALTER EXTENSION \"Up Date\" UPDATE"},
      {R"({"kind":"drop","cascade":true})", "x", "DROP EXTENSION \"x\" CASCADE"},
      {R"({"kind":"drop","cascade":false})", "x", "DROP EXTENSION \"x\""},
      {R"({"kind":"drop"})", "x", "missing field `cascade`"},
      {R"({"schema":"s"})", "x", "missing field `kind`"},
      {R"({"kind":"Install"})", "x", "unknown variant `Install`, expected one of `install`, `update` or `drop`"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      // Reading and building share one try, so a rejected action leaves its message in `got` in
      // place of SQL.
      got = extension_statement(c.name, read_extension_action(Json::parse(c.action)));
    } catch (const json::ReadError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expect) << c.action;
  }
}

TEST_F(ObjectsTest, MaintenanceRunsOnItsOwnConnection) {
  // The parent's name mixes capitals, a space and quotes to test quoting; the child's foreign key
  // is what blocks truncating the parent later.
  ASSERT_EQ(as_owner("CREATE SCHEMA \"Sales Q\"; "
                     "CREATE TABLE \"Sales Q\".\"Parent \"\"T\"\"\" (id int PRIMARY KEY); "
                     "CREATE TABLE \"Sales Q\".child (id int REFERENCES \"Sales Q\".\"Parent \"\"T\"\"\"); "
                     "INSERT INTO \"Sales Q\".\"Parent \"\"T\"\"\" VALUES (1), (2)"),
            "");
  const std::string parent = "Parent \"T\"";
  // These three leave the table's rows alone, so a read-only session may run them. VACUUM also
  // fails inside a transaction block, so its success shows that it ran outside one.
  for (auto action : {MaintenanceAction::VacuumAnalyze, MaintenanceAction::Analyze, MaintenanceAction::Reindex}) {
    EXPECT_EQ(maintain("s1", "Sales Q", parent, action), "") << maintenance_action_name(action);
    EXPECT_EQ(maintain("ro", "Sales Q", parent, action), "") << "read-only allows " << maintenance_action_name(action);
  }
  EXPECT_NE(owner_scalar("SELECT last_analyze IS NOT NULL OR last_autoanalyze IS NOT NULL FROM pg_stat_user_tables "
                         "WHERE relname = 'Parent \"T\"'"),
            "");

  // Truncate: refused on a read-only connection before a connection opens; blocked by the foreign key.
  EXPECT_EQ(maintain("ro", "Sales Q", parent, MaintenanceAction::Truncate, "postgres"), kReadOnly);
  EXPECT_EQ(maintain("s1", "Sales Q", parent, MaintenanceAction::Truncate),
            "cannot truncate a table referenced in a foreign key constraint\n"
            "Table \"child\" references \"Parent \"T\"\".\n"
            "Hint: Truncate table \"child\" at the same time, or use TRUNCATE ... CASCADE.");
  // The refused truncate left both rows. The child can be truncated next, because nothing
  // references it.
  EXPECT_EQ(owner_scalar("SELECT count(*) FROM \"Sales Q\".\"Parent \"\"T\"\"\""), "2");
  EXPECT_EQ(maintain("s1", "Sales Q", "child", MaintenanceAction::Truncate), "");
  EXPECT_EQ(maintain("s1", "Sales Q", "missing", MaintenanceAction::Analyze),
            "relation \"Sales Q.missing\" does not exist");
  // Checked after successes and failures alike: neither outcome may leave the client registered.
  EXPECT_FALSE(holds_maintenance_client("s1"));
  EXPECT_FALSE(holds_maintenance_client("ro"));

  // A statement time-out of the session's settings answers "cancelled".
  auto p = testing::pg_profile();
  p.database = scratch->name();
  p.advanced.statement_timeout_ms = 300;
  auto timed = open_ok(p);
  ASSERT_TRUE(timed);
  // Registered by hand under an id, so that maintain() can look this session up like the others.
  run_sync(insert_session(state->sessions, "timed", timed));
  session_ids.push_back("timed");
  testing::OtherConn locker(scratch->name());
  // TRUNCATE needs the same exclusive lock, so it waits until the 300 ms run out. The BEGIN
  // matters: a table lock lasts only as long as its transaction.
  ASSERT_EQ(locker.exec("BEGIN; LOCK TABLE \"Sales Q\".child IN ACCESS EXCLUSIVE MODE"), "");
  EXPECT_EQ(maintain("timed", "Sales Q", "child", MaintenanceAction::Truncate), "cancelled");
  EXPECT_FALSE(holds_maintenance_client("timed"));
  ASSERT_EQ(locker.exec("ROLLBACK"), "");
}

TEST(MaintenanceStatements, ActionsAndQuoting) {
  struct Case {
    const char* action;
    const char* expect;
  };
  // An action is a bare string or an object with one key whose value is null; any other value,
  // such as 1, is refused.
  const Case cases[] = {
      {R"("vacuumAnalyze")", "VACUUM (ANALYZE) \"s\".\"My \"\"T\"\"\""},
      {R"({"analyze":null})", "ANALYZE \"s\".\"My \"\"T\"\"\""},
      {R"("reindex")", "REINDEX TABLE \"s\".\"My \"\"T\"\"\""},
      {R"("truncate")", "TRUNCATE TABLE \"s\".\"My \"\"T\"\"\""},
      {R"("vacuum")", "unknown variant `vacuum`, expected one of `vacuumAnalyze`, `analyze`, `reindex` or `truncate`"},
      {R"({"analyze":1})", "invalid type: integer `1`, expected unit variant"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = maintenance_statement(read_maintenance_action(Json::parse(c.action)), "s", "My \"T\"");
    } catch (const json::ReadError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expect) << c.action;
  }
}

}  // namespace
}  // namespace pelmora
