// The answers of the administration commands, as the backend writes them.

export interface ActivityRow {
  pid: number;
  user: string | null;
  database: string | null;
  application: string | null;
  clientAddr: string | null;
  state: string | null;
  waitEventType: string | null;
  waitEvent: string | null;
  backendType: string | null;
  xactStart: string | null;
  xactAgeMs: number | null;
  queryStart: string | null;
  queryAgeMs: number | null;
  blockedBy: number[];
  query: string | null;
  own: boolean;
}

export interface LockRow {
  pid: number;
  user: string | null;
  database: string | null;
  application: string | null;
  locktype: string;
  mode: string;
  granted: boolean;
  relation: string | null;
  blockedBy: number[];
  blocking: boolean;
  state: string | null;
  query: string | null;
  queryAgeMs: number | null;
  own: boolean;
}

export interface RoleInfo {
  name: string;
  canLogin: boolean;
  superuser: boolean;
  createDb: boolean;
  createRole: boolean;
  replication: boolean;
  bypassRls: boolean;
  inherit: boolean;
  connectionLimit: number;
  validUntil: string | null;
  memberOf: string[];
  comment: string | null;
  system: boolean;
}

export interface ExtensionInfo {
  name: string;
  version: string;
  schema: string;
  comment: string | null;
}

export interface AvailableExtension {
  name: string;
  defaultVersion: string | null;
  installedVersion: string | null;
  schema: string | null;
  comment: string | null;
}
