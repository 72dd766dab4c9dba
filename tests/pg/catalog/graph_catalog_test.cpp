/*
 * Tests the graph catalog against a server that need not have the real graph or vector extensions.
 * Stub extension files go into the server's own extension folder, after which CREATE EXTENSION
 * works in the scratch database and the catalog tables can be filled by hand. The tests then watch
 * how the answers change as extensions, graphs and labels appear, and how broken rows are
 * reported. The server must run on the same machine, and its folder must be writable for the test;
 * otherwise the tests are skipped.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/catalog_commands.hpp"
#include "pg/catalog/catalog_fixture.hpp"

namespace pelmora {
namespace {

using json::Json;
using testing::run_sync;

// Stand-ins for Apache AGE and pgvector: control files in the server's extension folder and a script
// that creates the two AGE catalog tables the graph catalog reads, with their real column types.
class StubExtensions {
 public:
  // The control file tells the server the version and schema, and the file with the version in its
  // name holds the script that CREATE EXTENSION runs. The grants in it let the ordinary test user
  // read tables that a superuser creates.
  explicit StubExtensions(const std::string& share_dir) : dir_(share_dir + "/extension") {
    write("age.control", "default_version = '1.0'\nrelocatable = false\nschema = ag_catalog\ncomment = 'test stub'\n");
    write("age--1.0.sql",
          "CREATE TABLE ag_catalog.ag_graph (graphid oid NOT NULL PRIMARY KEY, name name NOT NULL UNIQUE,\n"
          "  namespace regnamespace NOT NULL);\n"
          "CREATE TABLE ag_catalog.ag_label (name name NOT NULL, graph oid NOT NULL, id integer, kind \"char\",\n"
          "  relation regclass NOT NULL);\n"
          "GRANT USAGE ON SCHEMA ag_catalog TO PUBLIC;\n"
          "GRANT SELECT ON ALL TABLES IN SCHEMA ag_catalog TO PUBLIC;\n");
    write("vector.control", "default_version = '1.0'\nrelocatable = true\ncomment = 'test stub'\n");
    write("vector--1.0.sql", "SELECT 1;\n");
  }
  // Removes just the files that this object wrote, so an extension that was already installed
  // stays.
  ~StubExtensions() {
    for (const auto& f : written_) std::filesystem::remove(f);
  }
  StubExtensions(const StubExtensions&) = delete;
  StubExtensions& operator=(const StubExtensions&) = delete;
  bool ok() const { return ok_; }

 private:
  void write(const std::string& name, const std::string& text) {
    const auto path = dir_ + "/" + name;
    if (std::filesystem::exists(path)) return;  // a stub (or the real thing) is already there
    std::ofstream out(path);
    out << text;
    // Closed before the check, because buffered text may reach the disk only now; a full disk or a
    // missing right would otherwise go unnoticed.
    out.close();
    if (!out) {
      ok_ = false;
      return;
    }
    written_.push_back(path);
  }
  std::string dir_;
  std::vector<std::string> written_;
  bool ok_ = true;
};

class GraphCatalogTest : public testing::CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A superuser connection, because pg_config is not readable for ordinary users by default.
    testing::AdminConn su(testing::superuser_conninfo(scratch->name()));
    ASSERT_TRUE(su.ok()) << su.error();
    const auto share = su.scalar("SELECT setting FROM pg_config WHERE name = 'SHAREDIR'");
    stubs = std::make_unique<StubExtensions>(share);
    // A folder that cannot be written says nothing about the code under test, so this is a skip
    // and not a failure.
    if (!stubs->ok()) GTEST_SKIP() << "cannot write stub extensions into " << share;
    sid = connect();
  }
  // Gives the answer as JSON or the error as a JSON string, so that a test can compare either with
  // dump().
  Json catalog() { return testing::answer_json(run_sync(graph_catalog(*state, {sid, scratch->name()}))); }
  Json keys(const std::string& graph, const std::string& label) {
    return testing::answer_json(run_sync(graph_label_properties(*state, {sid, scratch->name(), graph, label})));
  }
  // Lives as long as the fixture object. The files are thus removed after TearDown has dropped the
  // database that used them.
  std::unique_ptr<StubExtensions> stubs;
  std::string sid;
};

TEST_F(GraphCatalogTest, WithoutExtensionsOneProbeAndEmptyLists) {
  EXPECT_EQ(catalog().dump(), R"({"age":false,"vector":false,"graphs":[],"propertyGraphs":[]})");
  // Without the AGE catalogs the label question fails with the server's error.
  EXPECT_EQ(keys("g", "l").dump(), R"("relation \"ag_catalog.ag_label\" does not exist")");
  // The extension is created while the session is open, and the next call must see it: the answer
  // may not be kept from the first probe.
  ASSERT_EQ(as_superuser("CREATE EXTENSION vector"), "");
  EXPECT_EQ(catalog().dump(), R"({"age":false,"vector":true,"graphs":[],"propertyGraphs":[]})");
}

TEST_F(GraphCatalogTest, AgeGraphsLabelsAndProperties) {
  ASSERT_EQ(as_superuser("CREATE EXTENSION age"), "");
  EXPECT_EQ(catalog().dump(), R"({"age":true,"vector":false,"graphs":[],"propertyGraphs":[]})");
  // Plain tables play the part of AGE's label tables, with properties as text. The label
  // xagxlabelx is there for a reason: in a LIKE pattern an underscore stands for any character, so
  // an unescaped `_ag_label_` would match it too and wrongly leave it out. The graph named Q"$q$
  // tests quoting, and ANALYZE on city's 10 rows gives the one estimate that is not null.
  ASSERT_EQ(as_superuser(R"SQL(
    CREATE SCHEMA social;
    CREATE SCHEMA "Q""$q$";
    CREATE TABLE social._ag_label_vertex (id bigint, properties text);
    CREATE TABLE social."Person" (id bigint, properties text);
    CREATE TABLE social.city (id bigint, properties text);
    CREATE TABLE social."KNOWS" (id bigint, properties text);
    CREATE TABLE "Q""$q$"._ag_label_vertex (id bigint, properties text);
    CREATE TABLE social.xagxlabelx (id bigint, properties text);
    INSERT INTO ag_catalog.ag_graph VALUES (1, 'social', 'social'), (2, 'Q"$q$', '"Q""$q$"');
    INSERT INTO ag_catalog.ag_label VALUES
      ('_ag_label_vertex', 1, 1, 'v', 'social._ag_label_vertex'),
      ('Person', 1, 2, 'v', 'social."Person"'),
      ('city', 1, 3, 'v', 'social.city'),
      ('KNOWS', 1, 4, 'e', 'social."KNOWS"'),
      ('xagxlabelx', 1, 5, 'v', 'social.xagxlabelx'),
      ('_ag_label_vertex', 2, 1, 'v', '"Q""$q$"._ag_label_vertex');
    INSERT INTO social."Person" VALUES (1, '{"name": "a", "age": 3}'), (2, '{"name": "b", "nick": {"x": 1}}'),
      (3, NULL);
    INSERT INTO social.city SELECT g, '{"n": 1}' FROM generate_series(1, 10) g;
    ANALYZE social.city;
    GRANT USAGE ON SCHEMA social TO PUBLIC;
    GRANT SELECT ON ALL TABLES IN SCHEMA social TO PUBLIC;
  )SQL"),
            "");
  // Graphs by name; labels by kind descending, then name; the built-in default labels left out; a label
  // table never analysed has no estimate.
  EXPECT_EQ(
      catalog().dump(),
      R"J({"age":true,"vector":false,"graphs":[)J"
      R"J({"name":"Q\"$q$","namespace":"Q\"$q$","labels":[]},)J"
      R"J({"name":"social","namespace":"social","labels":[)J"
      R"J({"name":"Person","kind":"v","rowEstimate":null},{"name":"city","kind":"v","rowEstimate":10},)J"
      R"J({"name":"xagxlabelx","kind":"v","rowEstimate":null},{"name":"KNOWS","kind":"e","rowEstimate":null}]}],)J"
      R"J("propertyGraphs":[]})J");

  // The keys of all rows are merged and sorted: row 1 gives name and age, row 2 gives name and
  // nick, and the row with NULL adds nothing. The x inside nick is not listed, as only the top
  // level counts.
  EXPECT_EQ(keys("social", "Person").dump(), R"(["age","name","nick"])");
  // A label table without rows, a label in the wrong case and an unknown graph all give an empty
  // list, not an error.
  EXPECT_EQ(keys("social", "KNOWS").dump(), "[]");
  EXPECT_EQ(keys("social", "person").dump(), "[]");  // names match exactly
  EXPECT_EQ(keys("nope", "Person").dump(), "[]");

  // Properties that are valid JSON but no object make the whole question fail with the server's
  // message.
  ASSERT_EQ(as_superuser("INSERT INTO social.\"KNOWS\" VALUES (1, '[1, 2]')"), "");
  EXPECT_EQ(keys("social", "KNOWS").dump(), R"("cannot call json_object_keys on an array")");

  // A graph whose schema is gone does not decode.
  ASSERT_EQ(as_superuser("INSERT INTO ag_catalog.ag_graph VALUES (3, 'lost', 99999)"), "");
  const auto broken = catalog();
  ASSERT_TRUE(broken.is_string());
  EXPECT_EQ(broken.get<std::string>().rfind(
                "invalid input: unexpected catalog answer: invalid type: null, expected a string", 0),
            0u)
      << broken;
}

TEST_F(GraphCatalogTest, SchemaListMarksGraphSchemasOnlyWithAge) {
  ASSERT_EQ(as_superuser("CREATE SCHEMA social; CREATE SCHEMA ag_catalog_like;"), "");
  // Asks for the list again on each call, so a change made between two calls shows. "absent" keeps
  // a schema that is not listed apart from one marked as a user's.
  auto system_of = [&](const std::string& name) -> std::string {
    auto r = run_sync(list_schemas(*state, {sid, scratch->name()}));
    if (!r.ok()) return r.error().display();
    for (const auto& s : r.value())
      if (s.name == name) return s.system ? "system" : "user";
    return "absent";
  };
  // Before the extension exists, a schema called social is like any other. After the insert below,
  // the same schema belongs to a graph and counts as system.
  EXPECT_EQ(system_of("social"), "user");
  EXPECT_EQ(system_of("pg_catalog"), "system");
  EXPECT_EQ(system_of("pg_toast"), "absent");
  ASSERT_EQ(as_superuser("CREATE EXTENSION age; INSERT INTO ag_catalog.ag_graph VALUES (1, 'social', 'social')"), "");
  EXPECT_EQ(system_of("social"), "system");
  EXPECT_EQ(system_of("ag_catalog"), "system");
  // The name merely begins with ag_catalog, so this fails if the schema is recognised by prefix
  // and not by its full name.
  EXPECT_EQ(system_of("ag_catalog_like"), "user");
}

}  // namespace
}  // namespace pelmora
