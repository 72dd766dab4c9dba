/*
 * Lists installed and available extensions and applies one change to an extension. Both lists are
 * built as a JSON array on the server and read back record by record, with a missing answer
 * treated as an empty list. A change arrives as a tagged JSON object, becomes an ExtensionAction,
 * and is turned into a single statement that run_admin_statement sends and logs.
 */
#include "pg/objects/extensions.hpp"

#include <fmt/format.h>

#include "pg/catalog/catalog_json.hpp"
#include "pg/catalog/record_fields.hpp"
#include "pg/mod/quoting.hpp"
#include "pg/objects/admin_statement.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

using json::Json;

// An unset comment is written as null and not left out, so the object has the same four keys
// either way.
void to_json(Json& j, const ExtensionInfo& v) {
  auto& o = fresh_object(j, 4);
  o.emplace_back("name", v.name);
  o.emplace_back("version", v.version);
  o.emplace_back("schema", v.schema);
  o.emplace_back("comment", or_null(v.comment));
}

void to_json(Json& j, const AvailableExtension& v) {
  auto& o = fresh_object(j, 5);
  o.emplace_back("name", v.name);
  o.emplace_back("defaultVersion", or_null(v.default_version));
  o.emplace_back("installedVersion", or_null(v.installed_version));
  o.emplace_back("schema", or_null(v.schema));
  o.emplace_back("comment", or_null(v.comment));
}

ExtensionInfo read_extension_info(const Json& v) {
  RecordFields f(v, "ExtensionInfo", {"name", "version", "schema", "comment"});
  return ExtensionInfo{f.text(0), f.text(1), f.text(2), f.opt_text(3)};
}

// These names must match the column aliases in available_extensions_sql, and their order must
// match the struct's fields.
AvailableExtension read_available_extension(const Json& v) {
  RecordFields f(v, "AvailableExtension", {"name", "defaultVersion", "installedVersion", "schema", "comment"});
  return AvailableExtension{f.text(0), f.opt_text(1), f.opt_text(2), f.opt_text(3), f.opt_text(4)};
}

// Relies on json::missing_field not returning, since the iterator it guards is dereferenced right
// after. Keys that do not belong to the chosen kind are ignored, so a schema sent with an update
// has no effect.
ExtensionAction read_extension_action(const Json& v) {
  if (!v.is_object()) json::invalid_type(v, "internally tagged enum ExtensionAction");
  const auto kind = v.find("kind");
  if (kind == v.end()) json::missing_field("kind");
  const auto text = json::read_string(*kind);
  ExtensionAction action;
  if (text == "install") {
    action.kind = ExtensionAction::Kind::Install;
    // An absent schema and an explicit null mean the same: the statement gets no SCHEMA clause and
    // the server picks the schema.
    if (const auto schema = v.find("schema"); schema != v.end() && !schema->is_null())
      action.schema = json::read_string(*schema);
  } else if (text == "update") {
    action.kind = ExtensionAction::Kind::Update;
  } else if (text == "drop") {
    action.kind = ExtensionAction::Kind::Drop;
    const auto cascade = v.find("cascade");
    // A drop must say whether it cascades; there is no silent default for a choice that can remove
    // dependent objects.
    if (cascade == v.end()) json::missing_field("cascade");
    action.cascade = json::read_bool(*cascade);
  } else {
    json::unknown_variant(text, {"install", "update", "drop"});
  }
  return action;
}

std::string installed_extensions_sql() {
  return "SELECT coalesce(json_agg(x ORDER BY x.name), '[]') FROM (\n"
         "  SELECT e.extname AS name,\n"
         "    e.extversion AS version,\n"
         "    n.nspname AS schema,\n"
         "    obj_description(e.oid, 'pg_extension') AS comment\n"
         "  FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace\n"
         ") x";
}

// The left joins keep extensions that are offered but not installed; their schema comes back as
// null. The mixed-case aliases are quoted because PostgreSQL folds unquoted names to lower case,
// and the reader would then not find its keys.
std::string available_extensions_sql() {
  return "SELECT coalesce(json_agg(x ORDER BY x.name), '[]') FROM (\n"
         "  SELECT a.name,\n"
         "    a.default_version AS \"defaultVersion\",\n"
         "    a.installed_version AS \"installedVersion\",\n"
         "    n.nspname AS schema,\n"
         "    a.comment\n"
         "  FROM pg_available_extensions a\n"
         "  LEFT JOIN pg_extension e ON e.extname = a.name\n"
         "  LEFT JOIN pg_namespace n ON n.oid = e.extnamespace\n"
         ") x";
}

// Quoting is required for names such as uuid-ossp, whose hyphen is not valid in a bare identifier:
// installing it into public gives CREATE EXTENSION IF NOT EXISTS "uuid-ossp" SCHEMA "public". If
// the extension is already there, IF NOT EXISTS makes the install succeed without moving it to the
// requested schema.
std::string extension_statement(std::string_view name, const ExtensionAction& action) {
  switch (action.kind) {
    case ExtensionAction::Kind::Install:
      if (action.schema)
        return fmt::format("CREATE EXTENSION IF NOT EXISTS {} SCHEMA {}", quote_ident(name),
                           quote_ident(*action.schema));
      return fmt::format("CREATE EXTENSION IF NOT EXISTS {}", quote_ident(name));
    case ExtensionAction::Kind::Update: return fmt::format("ALTER EXTENSION {} UPDATE", quote_ident(name));
    case ExtensionAction::Kind::Drop:
      // Without CASCADE the server refuses the drop while other objects depend on the extension.
      return fmt::format("DROP EXTENSION {}{}", quote_ident(name), action.cascade ? " CASCADE" : "");
  }
  // Reached only if kind holds a value outside the enum, since each case above returns.
  return {};
}

Task<Result<std::vector<ExtensionInfo>>> list_extensions_catalog(PgClient& client) {
  auto answer = co_await query_catalog_json<std::vector<ExtensionInfo>>(
      client, installed_extensions_sql(), +[](const Json& v) { return json::read_list(v, &read_extension_info); });
  if (!answer.ok()) co_return answer.take_error();
  co_return std::move(answer).value().value_or(std::vector<ExtensionInfo>{});
}

Task<Result<std::vector<AvailableExtension>>> list_available_extensions_catalog(PgClient& client) {
  auto answer = co_await query_catalog_json<std::vector<AvailableExtension>>(
      client, available_extensions_sql(), +[](const Json& v) { return json::read_list(v, &read_available_extension); });
  if (!answer.ok()) co_return answer.take_error();
  co_return std::move(answer).value().value_or(std::vector<AvailableExtension>{});
}

// The session and the target are held by reference across the awaits, so both must outlive the
// task; the other arguments are owned by it.
Task<Status> apply_extension_action(Session& session, std::string database, std::string name, ExtensionAction action,
                                    const OpTarget& target) {
  if (auto refused = refuse_when_read_only(session); !refused.ok()) co_return refused;
  auto client = co_await client_for_database(session, std::move(database));
  if (!client.ok()) co_return client.take_error();
  // Quoting would turn a blank name into a quoted blank identifier, so it is refused here.
  // Trimming serves only this test; the name is sent as given.
  if (trim_whitespace(name).empty()) co_return AppError::invalid_input("extension name missing");
  co_return co_await run_admin_statement(*client.value()->client, extension_statement(name, action), target,
                                         session.label);
}

}  // namespace pelmora
