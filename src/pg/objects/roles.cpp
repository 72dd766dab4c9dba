/*
 * Reads the server's roles with one catalog query that builds the whole list as JSON, then turns
 * that JSON into records. The query's column names, the reader's names and the writer's keys are
 * the same thirteen strings, so a field must be added or renamed in all three. An answer without a
 * value becomes an empty list, while a failed query is passed on as its error.
 */
#include "pg/objects/roles.hpp"

#include "pg/catalog/catalog_json.hpp"
#include "pg/catalog/record_fields.hpp"

namespace pelmora {

using json::Json;

void to_json(Json& j, const RoleInfo& v) {
  auto& o = fresh_object(j, 13);
  o.emplace_back("name", v.name);
  o.emplace_back("canLogin", v.can_login);
  o.emplace_back("superuser", v.superuser);
  o.emplace_back("createDb", v.create_db);
  o.emplace_back("createRole", v.create_role);
  o.emplace_back("replication", v.replication);
  o.emplace_back("bypassRls", v.bypass_rls);
  o.emplace_back("inherit", v.inherit);
  o.emplace_back("connectionLimit", v.connection_limit);
  o.emplace_back("validUntil", or_null(v.valid_until));
  o.emplace_back("memberOf", Json(v.member_of));
  o.emplace_back("comment", or_null(v.comment));
  o.emplace_back("system", v.system);
}

RoleInfo read_role_info(const Json& v) {
  RecordFields f(v, "RoleInfo",
                 {"name", "canLogin", "superuser", "createDb", "createRole", "replication", "bypassRls", "inherit",
                  "connectionLimit", "validUntil", "memberOf", "comment", "system"});
  // The numbers are positions in the name list above: 8 is connectionLimit, 10 is memberOf. A name
  // inserted in the middle shifts the later ones, and RoleInfo's members are filled in this same
  // order.
  return RoleInfo{f.text(0), f.flag(1), f.flag(2),     f.flag(3),   f.flag(4),      f.flag(5), f.flag(6),
                  f.flag(7), f.i32(8),  f.opt_text(9), f.texts(10), f.opt_text(11), f.flag(12)};
}

std::string roles_sql() {
  // json_agg over no rows gives NULL, hence both coalesce calls. false sorts before true, which
  // puts system roles last. The backslash makes the underscore literal: pg_monitor is a system
  // role, pgadmin is not.
  return "SELECT coalesce(json_agg(x ORDER BY x.system, x.name), '[]') FROM (\n"
         "  SELECT r.rolname AS name,\n"
         "    r.rolcanlogin AS \"canLogin\",\n"
         "    r.rolsuper AS superuser,\n"
         "    r.rolcreatedb AS \"createDb\",\n"
         "    r.rolcreaterole AS \"createRole\",\n"
         "    r.rolreplication AS replication,\n"
         "    r.rolbypassrls AS \"bypassRls\",\n"
         "    r.rolinherit AS inherit,\n"
         "    r.rolconnlimit AS \"connectionLimit\",\n"
         "    r.rolvaliduntil::text AS \"validUntil\",\n"
         "    coalesce((SELECT json_agg(g.rolname ORDER BY g.rolname)\n"
         "      FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid\n"
         "      WHERE m.member = r.oid), '[]') AS \"memberOf\",\n"
         "    shobj_description(r.oid, 'pg_authid') AS comment,\n"
         "    r.rolname LIKE 'pg\\_%' AS system\n"
         "  FROM pg_roles r\n"
         ") x";
}

Task<Result<std::vector<RoleInfo>>> list_roles_catalog(PgClient& client) {
  auto answer = co_await query_catalog_json<std::vector<RoleInfo>>(
      client, roles_sql(), +[](const Json& v) { return json::read_list(v, &read_role_info); });
  if (!answer.ok()) co_return answer.take_error();
  co_return std::move(answer).value().value_or(std::vector<RoleInfo>{});
}

}  // namespace pelmora
