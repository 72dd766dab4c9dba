// Which sessions the activity view lists, and in what order.

import { collapseText } from '../../lib/age';
import type { ActivityRow } from '../../lib/adminRecords';

export interface SessionFilters {
  hideIdle: boolean;
  thisDatabaseOnly: boolean;
  background: boolean;
}

/** A client connection, as opposed to one of the server's own processes. */
export function isClientBackend(row: ActivityRow): boolean {
  return row.backendType === null || row.backendType === 'client backend';
}

/** Active first, then idle in a transaction, then anything else, then idle. */
export function sessionStateRank(state: string | null): number {
  if (state === 'active') return 0;
  if (state !== null && state.startsWith('idle in transaction')) return 1;
  if (state === 'idle') return 3;
  return 2;
}

export function filterSessions(rows: ActivityRow[], filters: SessionFilters, database: string): ActivityRow[] {
  return rows
    .filter((row) => {
      if (!filters.background && !isClientBackend(row)) return false;
      if (filters.hideIdle && row.state === 'idle') return false;
      if (filters.thisDatabaseOnly && row.database !== database) return false;
      return true;
    })
    .sort((a, b) => sessionStateRank(a.state) - sessionStateRank(b.state) || (b.queryAgeMs ?? 0) - (a.queryAgeMs ?? 0) || a.pid - b.pid);
}

export type StateTone = 'ok' | 'warn' | 'danger' | 'secondary';

export function stateTone(state: string | null): StateTone {
  if (state === 'active') return 'ok';
  if (state === 'idle in transaction') return 'warn';
  if (state === 'idle in transaction (aborted)') return 'danger';
  return 'secondary';
}

/** The message of the terminate question. */
export function terminateMessage(row: Pick<ActivityRow, 'user' | 'own' | 'query'>): string {
  let text = `Ends the connection of ${row.user ?? 'a background process'}, rolling back what its transaction has done.`;
  if (row.own) text += " This is one of Pelmora's own sessions: the tab or console using it will lose its connection.";
  if (row.query) text += ` It is running: ${collapseText(row.query, 100)}`;
  return text;
}
