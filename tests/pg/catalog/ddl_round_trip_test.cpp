/*
 * Proves that the DDL text which describe_table gives for a table is complete. It takes the text
 * from one scratch database, runs it in a second empty one, describes the new tables there and
 * compares both descriptions as JSON. Types and the trigger function must exist before the tables
 * that use them, so these are copied first, also from the definitions the commands give.
 */
#include <gtest/gtest.h>

#include "commands/catalog_commands.hpp"
#include "pg/catalog/catalog_fixture.hpp"
#include "pg/catalog/fixture_schema.hpp"

namespace pelmora {
namespace {

using json::Json;
using testing::run_sync;

// What differs by nature between two copies of one table: OIDs, sizes, statistics and estimates.
Json comparable(const TableInfo& info) {
  // Works on a JSON copy, so the original stays whole. erase does nothing when the key is absent.
  Json j = info;
  j.erase("sizeBytes");
  j.erase("rowEstimate");
  j.erase("stats");
  for (auto& c : j["columns"]) c.erase("typeOid");
  // The DDL writes each trigger's CREATE statement only, not whether it is disabled.
  for (auto& t : j["triggers"]) {
    t.erase("enabled");
    t.erase("enabledState");
  }
  for (auto& i : j["indexes"]) {
    i.erase("sizeBytes");
    i.erase("scans");
  }
  return j;
}

using DdlRoundTrip = testing::CatalogFixture;

TEST_F(DdlRoundTrip, PlainTablesRecreatedFromTheirDdlDescribeTheSame) {
  ASSERT_EQ(as_owner(testing::kCatalogFixtureSql), "");
  const auto sid = connect();
  // Destroyed at the end of the test body, before TearDown closes the session opened on it. The
  // forced drop in its destructor is what makes that order work.
  testing::ScratchDatabase copy("pelmora_ddl");
  ASSERT_EQ(copy.error(), "");
  auto p = testing::pg_profile();
  p.database = copy.name();
  auto copy_session = open_ok(p);
  ASSERT_TRUE(copy_session);
  run_sync(insert_session(state->sessions, "copy", copy_session));
  // Listed here so that TearDown removes and closes this session along with the first one.
  session_ids.push_back("copy");

  // The types and the trigger function first, from their own definitions.
  std::string setup = "CREATE SCHEMA shop; CREATE SCHEMA \"we\"\"ird$q$\";\n";
  for (const char* type : {"mood", "posint", "pair"}) {
    auto def = run_sync(object_definition(*state, {sid, scratch->name(), "shop", type, "type", std::nullopt}));
    ASSERT_TRUE(def.ok()) << def.error().display();
    // Only a line break is added, so a type's definition has to end with its own semicolon. The
    // function's definition below gets one added.
    setup += def.value() + "\n";
  }
  auto objects = run_sync(list_schema_objects(*state, {sid, scratch->name(), "shop"}));
  ASSERT_TRUE(objects.ok());
  for (const auto& f : objects.value().functions) {
    if (f.name != "touch") continue;
    auto def = run_sync(object_definition(*state, {sid, scratch->name(), "shop", f.name, "function", f.oid}));
    ASSERT_TRUE(def.ok());
    setup += def.value() + ";\n";
  }
  testing::AdminConn owner(testing::owner_conninfo(copy.name()));
  ASSERT_EQ(owner.exec(setup), "");

  // The order counts: a table's DDL runs at once, so the tables that its foreign keys refer to
  // have to stand before it.
  const std::pair<const char*, const char*> tables[] = {
      {"we\"ird$q$", "owners"},  {"shop", "customers"}, {"shop", "orders"},  {"shop", "odd\"name$q$"},
      {"shop", "nullable_keys"}, {"shop", "no_key"},    {"shop", "self_ref"}};
  std::vector<TableInfo> originals;
  for (const auto& [schema, table] : tables) {
    auto info = run_sync(describe_table(*state, {sid, scratch->name(), schema, table}));
    ASSERT_TRUE(info.ok()) << info.error().display();
    ASSERT_EQ(owner.exec(info.value().ddl), "") << info.value().ddl;
    originals.push_back(std::move(info).value());
  }
  // A second loop, because a description also lists incoming foreign keys. Described straight
  // after its creation, a table would miss the keys of tables created later.
  for (const auto& original : originals) {
    auto again = run_sync(describe_table(*state, {"copy", copy.name(), original.schema, original.name}));
    ASSERT_TRUE(again.ok()) << again.error().display();
    EXPECT_EQ(comparable(again.value()).dump(2), comparable(original).dump(2)) << original.name;
  }
}

}  // namespace
}  // namespace pelmora
