// The administration actions behind the activity view, the roles and extensions
// dialogs and the maintenance entries: each asks what it must, calls the backend
// through `adminClient` and reports the outcome in a toast.

import { toast } from 'sonner';
import { adminClient, type ExtensionAction, type MaintenanceAction } from '../ipc/adminClient';

export type { ExtensionAction, MaintenanceAction };
import type { ActivityRow, AvailableExtension } from '../../lib/adminRecords';
import { formatAge } from '../../lib/age';
import { sqlQualifiedName } from '../../lib/sqlIdent';
import type { ConnectionRef } from '../../lib/types';
import { terminateMessage } from '../../components/activity/activityModel';
import { confirmAction } from '../dialogs/dialogStores';
import { refreshDatabaseTree } from '../explorer/extensionListStore';

export const readSessions = (sessionId: string, database: string) => adminClient.serverActivity(sessionId, database);

export const readLocks = (sessionId: string, database: string, all: boolean) => adminClient.serverLocks(sessionId, database, all);

export const readRoles = (sessionId: string, database: string) => adminClient.listRoles(sessionId, database);

export const readAvailableExtensions = (sessionId: string, database: string) => adminClient.listAvailableExtensions(sessionId, database);

/** Cancels a session's statement, or ends the session after asking. False when declined. */
export async function signalSession(
  sessionId: string,
  database: string,
  row: Pick<ActivityRow, 'pid' | 'user' | 'query' | 'own'>,
  terminate: boolean,
): Promise<boolean> {
  if (terminate) {
    const yes = await confirmAction({
      title: `Terminate session ${row.pid}?`,
      message: terminateMessage(row),
      confirmLabel: 'Terminate session',
      danger: true,
    });
    if (!yes) return false;
  }
  try {
    const sent = await adminClient.signalBackend(sessionId, database, row.pid, terminate);
    if (sent) toast.success(terminate ? `Terminated session ${row.pid}` : `Cancelled the query of ${row.pid}`);
    else
      toast.warning(`The server did not signal ${row.pid}`, {
        description: 'It has already ended, or your role may not signal it.',
      });
  } catch (err) {
    toast.error(`Couldn't ${terminate ? 'terminate' : 'cancel'} ${row.pid}`, { description: String(err) });
  }
  return true;
}

// ---- Extensions ----

export interface ExtensionTarget {
  connection: ConnectionRef;
  sessionId: string;
  database: string;
}

export function extensionQuestion(
  ext: Pick<AvailableExtension, 'name' | 'defaultVersion' | 'installedVersion'>,
  action: ExtensionAction,
  database: string,
): { title: string; message: string; confirmLabel: string; danger?: boolean } {
  const name = ext.name;
  switch (action.kind) {
    case 'install':
      return {
        title: `Install ${name}?`,
        message:
          `Runs CREATE EXTENSION IF NOT EXISTS ${name}${action.schema ? ` into schema ${action.schema}` : ''} in ${database}` +
          `${ext.defaultVersion ? `, at version ${ext.defaultVersion}` : ''}.`,
        confirmLabel: 'Install',
      };
    case 'update':
      return {
        title: `Update ${name}?`,
        message: `Runs ALTER EXTENSION ${name} UPDATE in ${database}, from ${ext.installedVersion} to ${ext.defaultVersion}.`,
        confirmLabel: 'Update',
      };
    case 'drop':
      return action.cascade
        ? {
            title: `Drop ${name}?`,
            message:
              `Runs DROP EXTENSION ${name} CASCADE in ${database}. CASCADE also drops every object that depends on the ` +
              'extension: columns of its types, indexes using its operator classes, views, functions. This cannot be undone.',
            confirmLabel: 'Drop with CASCADE',
            danger: true,
          }
        : {
            title: `Drop ${name}?`,
            message: `Runs DROP EXTENSION ${name} in ${database}. It fails if anything depends on it; tick CASCADE to drop those too.`,
            confirmLabel: 'Drop',
            danger: true,
          };
  }
}

const doneWord = { install: 'Installed', update: 'Updated', drop: 'Dropped' } as const;

/**
 * Asks, then runs one extension action. Answers whether it ran and succeeded;
 * `reload` is awaited together with the tree's refresh after a success.
 */
export async function runExtensionAction(
  target: ExtensionTarget,
  ext: Pick<AvailableExtension, 'name' | 'defaultVersion' | 'installedVersion'>,
  action: ExtensionAction,
  onStart: () => void,
  reload: () => Promise<void>,
): Promise<void> {
  if (!(await confirmAction(extensionQuestion(ext, action, target.database)))) return;
  onStart();
  try {
    await adminClient.extensionAction(target.sessionId, target.database, ext.name, action);
    toast.success(`${doneWord[action.kind]} ${ext.name}`);
    await Promise.all([reload(), refreshDatabaseTree(target.connection.id, target.sessionId, target.database)]);
  } catch (err) {
    toast.error(`Couldn't ${action.kind} ${ext.name}`, { description: String(err) });
  }
}

// ---- Maintenance ----

export const maintenanceLabels: Record<MaintenanceAction, string> = {
  vacuumAnalyze: 'VACUUM (ANALYZE)',
  analyze: 'ANALYZE',
  reindex: 'REINDEX TABLE',
  truncate: 'TRUNCATE…',
};

/** The maintenance actions a relation kind offers, in menu order. */
export function maintenanceActionsFor(kind: string): MaintenanceAction[] {
  switch (kind) {
    case 'r':
    case 'p':
      return ['vacuumAnalyze', 'analyze', 'reindex', 'truncate'];
    case 'm':
      return ['vacuumAnalyze', 'analyze', 'reindex'];
    case 'f':
      return ['analyze'];
    default:
      return [];
  }
}

export interface MaintenanceTarget {
  connection: ConnectionRef;
  sessionId: string;
  database: string;
  schema: string;
  table: string;
}

/** Runs one action with its progress toast; asks first for TRUNCATE. Never fails. */
export async function runMaintenanceAction(target: MaintenanceTarget, action: MaintenanceAction): Promise<void> {
  const qualified = sqlQualifiedName(target.schema, target.table);
  if (action === 'truncate') {
    const yes = await confirmAction({
      title: `Truncate ${target.schema}.${target.table}?`,
      message:
        `Runs TRUNCATE TABLE ${qualified} in ${target.database}: every row is deleted at once, without per-row triggers, ` +
        "and the rows cannot be brought back. It fails if another table's foreign key points here.",
      confirmLabel: 'Truncate',
      danger: true,
    });
    if (!yes) return;
  }
  const label = maintenanceLabels[action].replace(/\u2026$/, '');
  const run = adminClient.runMaintenance(target.sessionId, target.database, target.schema, target.table, action);
  toast.promise(run, {
    loading: `${label} ${qualified}…`,
    success: (ms: number) => `${label} ${qualified} finished in ${formatAge(ms)}`,
    error: (err: unknown) => `${label} ${qualified} failed: ${String(err)}`,
  });
  try {
    await run;
  } catch {
    // the toast has shown it
  }
}
