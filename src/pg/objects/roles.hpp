#pragma once
// The server's roles with their attributes, memberships and comments.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/result.hpp"
#include "json/read.hpp"
#include "pg/connect/pg_client.hpp"

namespace pelmora {

struct RoleInfo {
  std::string name;
  bool can_login = false;
  bool superuser = false;
  bool create_db = false;
  bool create_role = false;
  bool replication = false;
  bool bypass_rls = false;
  bool inherit = false;
  std::int32_t connection_limit = -1;
  std::optional<std::string> valid_until;
  std::vector<std::string> member_of;
  std::optional<std::string> comment;
  bool system = false;
};

void to_json(json::Json& j, const RoleInfo& v);
RoleInfo read_role_info(const json::Json& v);

std::string roles_sql();
// Ordinary roles first, then the predefined pg_* ones, each group by name.
Task<Result<std::vector<RoleInfo>>> list_roles_catalog(PgClient& client);

}  // namespace pelmora
