// A table tab's description and rows: opening, filter and ordering, paging, the
// running query and its cancel, the exact count, and row look-ups for the row panel.

import { quoteIdent } from '../../lib/sqlIdent';
import type { BrowsePage, ConnectionRef } from '../../lib/types';
import { newExecutionId } from '../ipc/invoke';
import { ipcClient } from '../ipc/ipcClient';
import { activateTab } from './tabOpening';
import { findTable, get, patchTab, set, tableTabId, trimmedOrNull, type TableTab } from './tabState';

function newTableTab(
  connection: ConnectionRef,
  database: string,
  schema: string,
  table: string,
  relkind: string,
  where: string | undefined,
): TableTab {
  return {
    kind: 'table',
    id: tableTabId(connection.id, database, schema, table),
    connection,
    database,
    schema,
    table,
    relkind,
    info: null,
    infoError: null,
    page: null,
    whereText: where ?? '',
    orderByText: '',
    limit: 100,
    offset: 0,
    loading: true,
    error: null,
    queryMs: null,
    exactCount: null,
    counting: false,
    edits: new Map(),
    inserted: [],
    deleted: [],
    committing: false,
    commitError: null,
    selectedRow: null,
    runId: null,
    assistantSource: null,
    countWhere: null,
    countId: null,
  };
}

export async function openTable(
  sessionId: string,
  connection: ConnectionRef,
  database: string,
  schema: string,
  table: string,
  relkind: string,
  options: { where?: string } = {},
): Promise<void> {
  const id = tableTabId(connection.id, database, schema, table);
  const existing = findTable(id);
  if (existing) {
    activateTab(id);
    if (options.where !== undefined && options.where !== existing.whereText) {
      updateTab(id, { whereText: options.where, offset: 0, exactCount: null, countWhere: null, countId: null, counting: false });
      await runQuery(sessionId, id);
    }
    return;
  }
  set({ tabs: [...get().tabs, newTableTab(connection, database, schema, table, relkind, options.where)], activeTabId: id });
  await loadInfo(sessionId, id);
  const tab = findTable(id);
  if (!tab) return;
  if (tab.info && tab.info.rowKey.length > 0 && tab.orderByText === '') {
    patchTab(id, { orderByText: tab.info.rowKey.map(quoteIdent).join(', ') });
  }
  await runQuery(sessionId, id);
}

export function updateTab(id: string, patch: Partial<TableTab>): void {
  const tab = findTable(id);
  if (!tab) return;
  const next: Partial<TableTab> = { ...patch };
  if (tab.assistantSource === 'where' && patch.whereText !== undefined && patch.whereText !== tab.whereText) {
    next.assistantSource = null;
  }
  patchTab(id, next);
}

export function applyWhere(id: string, where: string): void {
  if (!findTable(id)) return;
  patchTab(id, { whereText: where, offset: 0, assistantSource: 'where' });
}

export function selectRow(id: string, index: number | null): void {
  if (findTable(id)) patchTab(id, { selectedRow: index });
}

export async function loadInfo(sessionId: string, id: string): Promise<void> {
  const tab = findTable(id);
  if (!tab) return;
  try {
    const info = await ipcClient.describeTable(sessionId, tab.database, tab.schema, tab.table);
    if (findTable(id)) patchTab(id, { info, infoError: null });
  } catch (err) {
    if (findTable(id)) patchTab(id, { infoError: String(err) });
  }
}

export async function runQuery(sessionId: string, id: string): Promise<void> {
  const tab = findTable(id);
  if (!tab) return;
  if (tab.runId) ipcClient.cancelQuery(tab.runId).catch(() => {});
  const runId = newExecutionId();
  const where = trimmedOrNull(tab.whereText);
  const patch: Partial<TableTab> = { runId, loading: true, error: null };
  // A count made for another filter no longer belongs to the rows on screen.
  if (tab.exactCount !== null && tab.countWhere !== where) patch.exactCount = null;
  patchTab(id, patch);
  const started = performance.now();
  try {
    const page = await ipcClient.browseTable(
      sessionId,
      tab.database,
      tab.schema,
      tab.table,
      { whereClause: where, orderBy: trimmedOrNull(tab.orderByText), limit: tab.limit, offset: tab.offset },
      runId,
    );
    if (findTable(id)?.runId !== runId) return;
    patchTab(id, {
      page,
      queryMs: Math.round(performance.now() - started),
      loading: false,
      runId: null,
      edits: new Map(),
      inserted: [],
      deleted: [],
      commitError: null,
      selectedRow: page.rows.length > 0 ? 0 : null,
    });
  } catch (err) {
    if (findTable(id)?.runId !== runId) return;
    patchTab(id, { error: String(err), loading: false, runId: null });
  }
}

export function cancelQuery(id: string): void {
  const tab = findTable(id);
  if (!tab || !tab.runId) return;
  ipcClient.cancelQuery(tab.runId).catch(() => {});
  patchTab(id, {
    loading: false,
    runId: null,
    error: tab.page ? 'Cancelled. The rows below are from the previous run.' : 'Cancelled.',
  });
}

export async function countRows(sessionId: string, id: string): Promise<void> {
  const tab = findTable(id);
  if (!tab) return;
  const where = trimmedOrNull(tab.whereText);
  const countId = crypto.randomUUID();
  patchTab(id, { counting: true, countId });
  // The answer is kept only while it is the latest count and the filter on screen
  // is still the one that was counted.
  const current = () => {
    const t = findTable(id);
    return t && t.countId === countId ? t : null;
  };
  try {
    const count = await ipcClient.countRows(sessionId, tab.database, tab.schema, tab.table, where);
    const t = current();
    if (!t) return;
    if (trimmedOrNull(t.whereText) !== where) {
      patchTab(id, { counting: false, countId: null });
      return;
    }
    patchTab(id, { exactCount: count, countWhere: where, counting: false, countId: null });
  } catch (err) {
    if (!current()) return;
    patchTab(id, { counting: false, countId: null, error: String(err) });
  }
}

/** Reads at most `limit` rows of a table matching `where`, for a look-up beside the rows. */
export function lookupRows(
  sessionId: string,
  database: string,
  schema: string,
  table: string,
  where: string,
  limit: number,
): Promise<BrowsePage> {
  return ipcClient.browseTable(sessionId, database, schema, table, { whereClause: where, orderBy: null, limit, offset: 0 }, null);
}
