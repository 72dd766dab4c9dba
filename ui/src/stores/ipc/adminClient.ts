// The administration commands: server activity, locks, backend signals, roles,
// extensions and table maintenance. Same form as `ipcClient`.

import type { ActivityRow, AvailableExtension, ExtensionInfo, LockRow, RoleInfo } from '../../lib/adminRecords';
import { invoke } from './invoke';

export type ExtensionAction = { kind: 'install'; schema: string | null } | { kind: 'update' } | { kind: 'drop'; cascade: boolean };

export type MaintenanceAction = 'vacuumAnalyze' | 'analyze' | 'reindex' | 'truncate';

export type { ActivityRow, AvailableExtension, ExtensionInfo, LockRow, RoleInfo };

export const adminClient = {
  listExtensions: (sessionId: string, database: string) => invoke<ExtensionInfo[]>('list_extensions', { sessionId, database }),
  listAvailableExtensions: (sessionId: string, database: string) =>
    invoke<AvailableExtension[]>('list_available_extensions', { sessionId, database }),
  extensionAction: (sessionId: string, database: string, name: string, action: ExtensionAction) =>
    invoke<null>('extension_action', { sessionId, database, name, action }),
  serverActivity: (sessionId: string, database: string) => invoke<ActivityRow[]>('server_activity', { sessionId, database }),
  serverLocks: (sessionId: string, database: string, all: boolean) => invoke<LockRow[]>('server_locks', { sessionId, database, all }),
  signalBackend: (sessionId: string, database: string, pid: number, terminate: boolean) =>
    invoke<boolean>('signal_backend', { sessionId, database, pid, terminate }),
  listRoles: (sessionId: string, database: string) => invoke<RoleInfo[]>('list_roles', { sessionId, database }),
  runMaintenance: (sessionId: string, database: string, schema: string, table: string, action: MaintenanceAction) =>
    invoke<number>('run_maintenance', { sessionId, database, schema, table, action }),
};
