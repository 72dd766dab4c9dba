#pragma once
// Extensions of one database: the installed ones, the ones the server offers, and installing, updating
// and dropping one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "json/read.hpp"
#include "logging/command_log.hpp"
#include "pg/connect/pg_client.hpp"
#include "pg/connect/session.hpp"

namespace pelmora {

struct ExtensionInfo {
  std::string name;
  std::string version;
  std::string schema;
  std::optional<std::string> comment;
};

struct AvailableExtension {
  std::string name;
  std::optional<std::string> default_version;
  std::optional<std::string> installed_version;
  std::optional<std::string> schema;
  std::optional<std::string> comment;
};

struct ExtensionAction {
  enum class Kind { Install, Update, Drop };
  Kind kind = Kind::Install;
  std::optional<std::string> schema;  // install only
  bool cascade = false;               // drop only
};

void to_json(json::Json& j, const ExtensionInfo& v);
void to_json(json::Json& j, const AvailableExtension& v);
ExtensionInfo read_extension_info(const json::Json& v);
AvailableExtension read_available_extension(const json::Json& v);
// {"kind": "install", "schema"?} | {"kind": "update"} | {"kind": "drop", "cascade"}.
ExtensionAction read_extension_action(const json::Json& v);
inline ExtensionAction read_json(const json::Json& v, Tag<ExtensionAction>) { return read_extension_action(v); }

std::string installed_extensions_sql();
std::string available_extensions_sql();
// The statement of an action, the extension name and the schema always written as quoted identifiers.
std::string extension_statement(std::string_view name, const ExtensionAction& action);

Task<Result<std::vector<ExtensionInfo>>> list_extensions_catalog(PgClient& client);
Task<Result<std::vector<AvailableExtension>>> list_available_extensions_catalog(PgClient& client);

// The whole change: the read-only refusal before any connection, the database's shared client, the
// blank-name refusal, the statement and its log line.
Task<Status> apply_extension_action(Session& session, std::string database, std::string name, ExtensionAction action,
                                    const OpTarget& target);

}  // namespace pelmora
