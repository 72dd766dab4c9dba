/*
 * Runs the catalog commands against a scratch database filled from the fixture SQL and compares
 * what they answer. One test gathers the answers for the whole fixture into a single JSON
 * document, masks what changes between runs and compares it with a golden file. The others pin
 * down single rules with written-out values: which key identifies a row, how incoming foreign keys
 * are listed, and the exact text of failures. Commands find their connection through the session
 * id that SetUp registers, so no test can call them before connect has run.
 */
#include <gtest/gtest.h>

#include "commands/catalog_commands.hpp"
#include "pg/catalog/catalog_fixture.hpp"
#include "pg/catalog/describe_table.hpp"
#include "pg/catalog/fixture_schema.hpp"
#include "pg/catalog/object_definition.hpp"

namespace pelmora {
namespace {

using json::Json;
using testing::answer_json;
using testing::run_sync;

// Members that differ from run to run (sizes, estimates, statistics, OIDs of the fixture's own
// objects) become "<varies>"; built-in type OIDs stay, they are fixed.
void mask(Json& j) {
  // Walks the document in place and goes down into arrays and objects. A key that matches one of
  // the rules is replaced whole and not entered, so "stats" may be an object or null and still
  // ends as the same text.
  if (j.is_array()) {
    for (auto& e : j) mask(e);
    return;
  }
  if (!j.is_object()) return;
  for (auto& [key, value] : j.items()) {
    if (key == "rowEstimate" || key == "stats" || key == "scans") {
      value = "<varies>";  // autovacuum may analyze a table at any moment
    } else if (key == "sizeBytes" || key == "oid") {
      // A null stays null, so the golden file still shows whether a size or OID was given at all.
      if (!value.is_null()) value = "<varies>";
    } else if (key == "typeOid" && value.is_number() && value.get<std::int64_t>() >= 16384) {
      value = "<varies>";
    } else {
      mask(value);
    }
  }
}

class CatalogListing : public testing::CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    // A skip or a failed assertion in the base SetUp returns from that function alone. Without
    // this check the lines below would go on with no scratch database or state.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(as_owner(testing::kCatalogFixtureSql), "");
    sid = connect();
  }
  Json describe(const std::string& schema, const std::string& table) {
    return answer_json(run_sync(describe_table(*state, {sid, scratch->name(), schema, table})));
  }
  // The OID matters for functions, where a name can stand for several overloads; the other kinds
  // are asked for by name and leave it out.
  Json definition(const std::string& schema, const std::string& name, const std::string& kind,
                  std::optional<std::int64_t> oid = std::nullopt) {
    return answer_json(run_sync(object_definition(*state, {sid, scratch->name(), schema, name, kind, oid})));
  }
  std::string sid;
};

TEST_F(CatalogListing, FixtureAnswersGoldenJson) {
  // The golden document is built with answer_json, so a command that fails puts its error text in
  // the document and shows up as a difference, not as an abort.
  const auto db = scratch->name();
  Json doc = Json::object();

  auto databases = run_sync(list_databases(*state, {sid}));
  ASSERT_TRUE(databases.ok()) << databases.error().display();
  // The server may hold other databases, so just the scratch one goes into the document. The two
  // template databases must not be listed at all.
  for (const auto& d : databases.value()) {
    EXPECT_NE(d.name, "template0");
    EXPECT_NE(d.name, "template1");
    if (d.name != db) continue;
    Json entry = d;
    // The scratch name has a random suffix, so it is replaced by a fixed word. mask does not touch
    // names.
    entry["name"] = "<scratch>";
    doc["database"] = entry;
  }

  doc["schemas"] = answer_json(run_sync(list_schemas(*state, {sid, db})));
  for (const char* schema : {"shop", "we\"ird$q$", "empty"})
    doc["objects"][schema] = answer_json(run_sync(list_schema_objects(*state, {sid, db, schema})));
  doc["diagram"]["shop"] = answer_json(run_sync(schema_diagram(*state, {sid, db, "shop"})));
  doc["diagram"]["we\"ird$q$"] = answer_json(run_sync(schema_diagram(*state, {sid, db, "we\"ird$q$"})));
  for (const char* table : {"customers", "orders", "events", "child", "active", "mood_counts", "odd\"name$q$",
                            "nullable_keys", "no_key", "self_ref", "counter"})
    doc["describe"][table] = describe("shop", table);
  doc["describe"]["we\"ird$q$.owners"] = describe("we\"ird$q$", "owners");

  for (const char* type : {"mood", "posint", "pair", "span", "int4"})
    doc["definitions"][std::string("type ") + type] = definition("shop", type, "type");
  for (const char* seq : {"counter", "plain_seq"})
    doc["definitions"][std::string("sequence ") + seq] = definition("shop", seq, "sequence");
  const auto objects = run_sync(list_schema_objects(*state, {sid, db, "shop"}));
  ASSERT_TRUE(objects.ok());
  // The argument list is part of the key because overloads share a name; without it, a later
  // overload would overwrite an earlier one in the document.
  for (const auto& f : objects.value().functions)
    doc["definitions"][fmt::format("function {}({})", f.name, f.args)] = definition("shop", f.name, "function", f.oid);
  doc["definitions"]["table active"] = definition("shop", "active", "table");

  // Has to come before the comparison, and also serves the update mode: the rewritten golden file
  // then holds the masked values.
  mask(doc);
  testing::expect_golden("fixture.json", doc);
}

// row_key is the list of columns that can identify one row, in the order of the key. An empty list
// means that the table or view has no usable key.
TEST_F(CatalogListing, RowKeyChoice) {
  struct Case {
    const char* table;
    std::vector<std::string> key;
  } cases[] = {
      {"orders", {"line", "customer_id"}},  // key order, not column order
      {"nullable_keys", {"c", "b"}},        // the unique constraint on a nullable column is passed over
      {"no_key", {}},                       // a unique index without a constraint does not count
      {"events", {"id", "at"}},             // partitioned tables are tables
      {"active", {}},
      {"mood_counts", {}},
      {"odd\"name$q$", {"a\"b"}},
  };
  for (const auto& c : cases) {
    auto info = run_sync(describe_table(*state, {sid, scratch->name(), "shop", c.table}));
    ASSERT_TRUE(info.ok()) << c.table << ": " << info.error().display();
    EXPECT_EQ(info.value().row_key, c.key) << c.table;
  }
  // With b_second gone, the constraint over the nullable column is what remains. It must not be
  // taken as a fallback, so the key becomes empty.
  ASSERT_EQ(as_owner("ALTER TABLE shop.nullable_keys DROP CONSTRAINT b_second"), "");
  auto info = run_sync(describe_table(*state, {sid, scratch->name(), "shop", "nullable_keys"}));
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info.value().row_key.empty());
}

// Incoming keys: a key over two columns is listed once, and a key of a partitioned table once for it and
// once for each partition's copy.
TEST_F(CatalogListing, IncomingKeysListEachKeyOnce) {
  // The partitioned table names its key columns as (y, x) to (b, a), the reverse of the primary
  // key's order, so that a listing which sorts the columns or pairs them wrongly is noticed.
  ASSERT_EQ(
      as_owner(
          "CREATE TABLE shop.pair_keys (a integer, b integer, PRIMARY KEY (a, b));"
          "CREATE TABLE shop.two_columns (x integer, y integer, FOREIGN KEY (x, y) REFERENCES shop.pair_keys (a, b));"
          "CREATE TABLE shop.parted (x integer, y integer,"
          "  CONSTRAINT parted_key FOREIGN KEY (y, x) REFERENCES shop.pair_keys (b, a)) PARTITION BY LIST (x);"
          "CREATE TABLE shop.parted_1 PARTITION OF shop.parted FOR VALUES IN (1);"),
      "");
  // The pairs must keep the order of the constraint: y goes with b and x with a. parted_1 appears
  // as well because PostgreSQL gives a partition its own copy of the key.
  EXPECT_EQ(
      describe("shop", "pair_keys")["referencedBy"].dump(),
      R"J([{"name":"parted_key","schema":"shop","table":"parted","columns":["y","x"],"refColumns":["b","a"]},)J"
      R"J({"name":"parted_key","schema":"shop","table":"parted_1","columns":["y","x"],"refColumns":["b","a"]},)J"
      R"J({"name":"two_columns_x_y_fkey","schema":"shop","table":"two_columns","columns":["x","y"],"refColumns":["a","b"]}])J");
  EXPECT_EQ(describe("shop", "two_columns")["referencedBy"].dump(), "[]");
}

TEST_F(CatalogListing, FailureTexts) {
  const auto db = scratch->name();
  // A generic lambda, since the commands return results of different types. A call that succeeds
  // by mistake shows as "ok" in the comparison.
  auto text = [](const auto& r) { return r.ok() ? std::string("ok") : r.error().display(); };
  // Names are compared exactly, so "Customers" does not find the table customers. The message
  // shows the names as given, without SQL quoting.
  EXPECT_EQ(text(run_sync(describe_table(*state, {sid, db, "shop", "Customers"}))), "not found: table shop.Customers");
  EXPECT_EQ(text(run_sync(describe_table(*state, {sid, db, "no such", "x\"y"}))), "not found: table no such.x\"y");
  EXPECT_EQ(text(run_sync(list_schema_objects(*state, {sid, db, "nope"}))), "not found: schema nope");
  EXPECT_EQ(text(run_sync(schema_diagram(*state, {sid, db, "nope"}))), "not found: schema nope");
  // A name alone cannot pick one overload, so a function without an OID is refused as bad input,
  // even if the name exists.
  EXPECT_EQ(text(run_sync(object_definition(*state, {sid, db, "shop", "add", "function", std::nullopt}))),
            "invalid input: function oid missing");
  EXPECT_EQ(text(run_sync(object_definition(*state, {sid, db, "shop", "nope", "type", std::nullopt}))),
            "not found: type shop.nope");
  // Kinds are compared exactly too. "Function" with a capital is not the function kind and is
  // looked up as a table, hence the word "table" in the message.
  EXPECT_EQ(text(run_sync(object_definition(*state, {sid, db, "shop", "touch", "Function", std::nullopt}))),
            "not found: table shop.touch");
  EXPECT_EQ(text(run_sync(object_definition(*state, {sid, db, "shop", "x", "function", 1}))),
            "not found: function shop.x");
  // A sequence that does not exist fails in the server's regclass cast.
  EXPECT_EQ(text(run_sync(object_definition(*state, {sid, db, "shop", "nope", "sequence", std::nullopt}))),
            "relation \"shop.nope\" does not exist");
  // An unknown session is reported before the database matters, here with a name that does exist.
  EXPECT_EQ(text(run_sync(list_schemas(*state, {"gone", db}))), "session gone is not connected");
  EXPECT_EQ(text(run_sync(list_databases(*state, {"gone"}))), "session gone is not connected");
  // The session exists but the database does not, so the text is the server's own answer to the
  // attempt to connect.
  EXPECT_EQ(text(run_sync(list_schemas(*state, {sid, "no_such_database_here"}))),
            "database \"no_such_database_here\" does not exist");
}

}  // namespace
}  // namespace pelmora
