// The CREATE ROLE / GRANT script of the roles dialog.

import type { RoleInfo } from '../../lib/adminRecords';
import { sqlIdent } from '../../lib/sqlIdent';

/** A string literal: single quotes around, inner single quotes doubled. */
export function sqlLiteral(text: string): string {
  return `'${text.replace(/'/g, "''")}'`;
}

export function roleClauses(role: RoleInfo): string[] {
  const flag = (on: boolean, word: string) => (on ? word : `NO${word}`);
  const clauses = [
    flag(role.superuser, 'SUPERUSER'),
    flag(role.createDb, 'CREATEDB'),
    flag(role.createRole, 'CREATEROLE'),
    flag(role.inherit, 'INHERIT'),
    flag(role.canLogin, 'LOGIN'),
    flag(role.replication, 'REPLICATION'),
    flag(role.bypassRls, 'BYPASSRLS'),
    `CONNECTION LIMIT ${role.connectionLimit}`,
  ];
  if (role.validUntil !== null) clauses.push(`VALID UNTIL ${sqlLiteral(role.validUntil)}`);
  return clauses;
}

export function rolesScript(roles: RoleInfo[]): string {
  if (roles.length === 0) return '';
  const lines = ['-- Roles of the server. Passwords are not readable from the catalog: set them with ALTER ROLE ... PASSWORD.', ''];
  for (const role of roles) {
    const id = sqlIdent(role.name);
    lines.push(
      `CREATE ROLE ${id} WITH\n${roleClauses(role)
        .map((c) => `  ${c}`)
        .join('\n')};`,
    );
    if (role.comment !== null) lines.push(`COMMENT ON ROLE ${id} IS ${sqlLiteral(role.comment)};`);
    if (role.canLogin) lines.push(`-- ALTER ROLE ${id} PASSWORD '...';`);
    lines.push('');
  }
  const grants = roles.flatMap((role) => role.memberOf.map((group) => `GRANT ${sqlIdent(group)} TO ${sqlIdent(role.name)};`));
  if (grants.length > 0) lines.push('-- Memberships', ...grants, '');
  return lines.join('\n');
}

export interface RoleListing {
  listed: RoleInfo[];
  chosen: RoleInfo[];
  allTicked: boolean;
}

export function listRoles(roles: RoleInfo[], search: string, showPredefined: boolean, selected: ReadonlySet<string>): RoleListing {
  const needle = search.trim().toLowerCase();
  const listed = roles.filter((r) => (showPredefined || !r.system) && (needle === '' || r.name.toLowerCase().includes(needle)));
  const ticked = listed.filter((r) => selected.has(r.name));
  return {
    listed,
    chosen: ticked.length > 0 ? ticked : listed,
    allTicked: listed.length > 0 && ticked.length === listed.length,
  };
}
