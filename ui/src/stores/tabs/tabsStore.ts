// The open tabs of the editor area and the whole state of table tabs: description,
// current page of rows, filter, ordering, paging, pending edits and their commit.

import { create } from 'zustand';
import { quoteIdent, quoteLiteral } from '../../lib/sqlIdent';
import type { BrowsePage, CellValue, ConnectionRef, Row, RowEdit, TableInfo } from '../../lib/types';
import { newExecutionId } from '../ipc/invoke';
import { ipcClient } from '../ipc/ipcClient';
import { sessionIdFor } from '../connections/profilesStore';

export type CellMap = Map<string, string | null>;

interface TabBase {
  id: string;
  connection: ConnectionRef;
  database: string;
}

export interface TableTab extends TabBase {
  kind: 'table';
  schema: string;
  table: string;
  relkind: string;
  info: TableInfo | null;
  infoError: string | null;
  page: BrowsePage | null;
  whereText: string;
  orderByText: string;
  limit: number;
  offset: number;
  loading: boolean;
  error: string | null;
  queryMs: number | null;
  exactCount: number | null;
  counting: boolean;
  /** Changed cells of loaded rows: row index → column → value, columns in the order first edited. */
  edits: Map<number, CellMap>;
  inserted: CellMap[];
  deleted: number[];
  committing: boolean;
  commitError: string | null;
  selectedRow: number | null;
  runId: string | null;
  assistantSource: 'where' | null;
  /** The filter (trimmed) that `exactCount` was counted for. */
  countWhere: string | null;
  /** Identifies the latest count request, so that an earlier count's late answer is dropped. */
  countId: string | null;
}

export interface ConsoleTab extends TabBase {
  kind: 'console';
  number: number;
  fromAssistant: boolean;
}

export interface DiagramTab extends TabBase {
  kind: 'diagram';
  schema: string;
  focus: string | null;
}

export interface ActivityTab extends TabBase {
  kind: 'activity';
}

export type Tab = TableTab | ConsoleTab | DiagramTab | ActivityTab;

export interface TabsState {
  tabs: Tab[];
  activeTabId: string | null;
}

export function tableTabId(connectionId: string, database: string, schema: string, table: string): string {
  return `${connectionId}/${database}/${schema}.${table}`;
}

export function activeTab(state: TabsState): Tab | null {
  return state.tabs.find((t) => t.id === state.activeTabId) ?? null;
}

export function hasPendingEdits(tab: TableTab): boolean {
  return tab.edits.size > 0 || tab.inserted.length > 0 || tab.deleted.length > 0;
}

export function pendingEditCount(tab: TableTab): number {
  return tab.edits.size + tab.inserted.length + tab.deleted.length;
}

export const tabsStore = create<TabsState>(() => ({ tabs: [], activeTabId: null }));

const get = () => tabsStore.getState();
const set = (partial: Partial<TabsState>) => tabsStore.setState(partial);

function findTable(id: string): TableTab | null {
  const tab = get().tabs.find((t) => t.id === id);
  return tab && tab.kind === 'table' ? tab : null;
}

/** Merges a patch into a tab without any side rule. */
function patchTab(id: string, patch: Partial<TableTab>): void {
  set({ tabs: get().tabs.map((t) => (t.id === id && t.kind === 'table' ? { ...t, ...patch } : t)) });
}

function releaseClient(tab: Tab): void {
  const sessionId = sessionIdFor(tab.connection.id);
  if (!sessionId) return;
  try {
    ipcClient.releaseTab(sessionId, tab.id).catch(() => {});
  } catch {
    // the release is best effort
  }
}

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

function trimmedOrNull(text: string): string | null {
  const t = text.trim();
  return t === '' ? null : t;
}

// ---- Opening and closing ----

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

export function openConsole(
  connection: ConnectionRef,
  database: string,
  options: { fromAssistant?: boolean } = {},
): string {
  const id = `console:${crypto.randomUUID()}`;
  const tab: ConsoleTab = {
    kind: 'console',
    id,
    connection,
    database,
    number: nextConsoleNumber(get().tabs, connection.id, database),
    fromAssistant: options.fromAssistant ?? false,
  };
  set({ tabs: [...get().tabs, tab], activeTabId: id });
  return id;
}

function nextConsoleNumber(tabs: Tab[], connectionId: string, database: string, except?: string): number {
  let highest = 0;
  for (const t of tabs) {
    if (t.kind === 'console' && t.id !== except && t.connection.id === connectionId && t.database === database) {
      highest = Math.max(highest, t.number);
    }
  }
  return highest + 1;
}

export function openDiagram(connection: ConnectionRef, database: string, schema: string, focus: string | null = null): void {
  const id = `diagram:${connection.id}/${database}/${schema}`;
  const tabs = get().tabs;
  const existing = tabs.find((t) => t.id === id);
  if (existing && existing.kind === 'diagram') {
    set({
      tabs: focus !== null ? tabs.map((t) => (t.id === id ? { ...existing, focus } : t)) : tabs,
      activeTabId: id,
    });
    return;
  }
  const tab: DiagramTab = { kind: 'diagram', id, connection, database, schema, focus };
  set({ tabs: [...tabs, tab], activeTabId: id });
}

export function openActivity(connection: ConnectionRef, database: string): void {
  const id = `activity:${connection.id}/${database}`;
  if (get().tabs.some((t) => t.id === id)) {
    set({ activeTabId: id });
    return;
  }
  const tab: ActivityTab = { kind: 'activity', id, connection, database };
  set({ tabs: [...get().tabs, tab], activeTabId: id });
}

export function switchConsoleDatabase(tabId: string, database: string): void {
  const tabs = get().tabs;
  const tab = tabs.find((t) => t.id === tabId);
  if (!tab || tab.kind !== 'console' || tab.database === database) return;
  const number = nextConsoleNumber(tabs, tab.connection.id, database, tabId);
  set({ tabs: tabs.map((t) => (t.id === tabId ? { ...tab, database, number } : t)) });
}

export function activateTab(id: string): void {
  if (get().activeTabId !== id) set({ activeTabId: id });
}

export function closeTab(id: string): void {
  const tabs = get().tabs;
  const index = tabs.findIndex((t) => t.id === id);
  if (index < 0) return;
  releaseClient(tabs[index]);
  const rest = tabs.filter((t) => t.id !== id);
  let activeTabId = get().activeTabId;
  if (activeTabId === id) activeTabId = rest[index]?.id ?? rest[index - 1]?.id ?? null;
  set({ tabs: rest, activeTabId });
}

export function closeOtherTabs(id: string): void {
  const tabs = get().tabs;
  const keep = tabs.find((t) => t.id === id);
  if (!keep) return;
  for (const t of tabs) if (t.id !== id) releaseClient(t);
  set({ tabs: [keep], activeTabId: id });
}

export function closeAllTabs(): void {
  for (const t of get().tabs) releaseClient(t);
  set({ tabs: [], activeTabId: null });
}

export function renameConnection(connection: ConnectionRef): void {
  const tabs = get().tabs;
  let changed = false;
  const next = tabs.map((t) => {
    if (t.connection.id !== connection.id) return t;
    if (t.connection.name === connection.name && t.connection.summary === connection.summary) return t;
    changed = true;
    return { ...t, connection: { id: connection.id, name: connection.name, summary: connection.summary } };
  });
  if (changed) set({ tabs: next });
}

export function closeConnection(connectionId: string): void {
  const rest = get().tabs.filter((t) => t.connection.id !== connectionId);
  const active = get().activeTabId;
  const activeTabId = rest.some((t) => t.id === active) ? active : (rest[rest.length - 1]?.id ?? null);
  set({ tabs: rest, activeTabId });
}

// ---- Table tab operations ----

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

function loadedValue(page: BrowsePage, row: number, column: string): string | null | undefined {
  const col = page.columns.findIndex((c) => c.name === column);
  const cells = page.rows[row];
  if (col < 0 || !cells) return undefined;
  return cells[col];
}

export function editCell(id: string, row: number, column: string, value: string | null): void {
  const tab = findTable(id);
  if (!tab || !tab.page) return;
  const edits = new Map(tab.edits);
  const cells = new Map(edits.get(row) ?? []);
  if (loadedValue(tab.page, row, column) === value) cells.delete(column);
  else cells.set(column, value);
  if (cells.size === 0) edits.delete(row);
  else edits.set(row, cells);
  patchTab(id, { edits, commitError: null });
}

export function revertCell(id: string, row: number, column: string): void {
  const tab = findTable(id);
  if (!tab) return;
  const current = tab.edits.get(row);
  if (!current || !current.has(column)) return;
  const edits = new Map(tab.edits);
  const cells = new Map(current);
  cells.delete(column);
  if (cells.size === 0) edits.delete(row);
  else edits.set(row, cells);
  patchTab(id, { edits });
}

export function addRow(id: string): void {
  const tab = findTable(id);
  if (!tab) return;
  patchTab(id, { inserted: [...tab.inserted, new Map()], commitError: null });
}

/** Sets a column of a new row; `undefined` puts the column back to its DEFAULT. */
export function editNewRow(id: string, index: number, column: string, value: string | null | undefined): void {
  const tab = findTable(id);
  if (!tab || index < 0 || index >= tab.inserted.length) return;
  const inserted = tab.inserted.slice();
  const cells = new Map(inserted[index]);
  if (value === undefined) cells.delete(column);
  else cells.set(column, value);
  inserted[index] = cells;
  patchTab(id, { inserted });
}

export function removeNewRow(id: string, index: number): void {
  const tab = findTable(id);
  if (!tab || index < 0 || index >= tab.inserted.length) return;
  patchTab(id, { inserted: tab.inserted.filter((_, i) => i !== index) });
}

export function toggleDeleted(id: string, rows: number[]): void {
  const tab = findTable(id);
  if (!tab || rows.length === 0) return;
  const marked = new Set(tab.deleted);
  const allMarked = rows.every((r) => marked.has(r));
  for (const r of rows) {
    if (allMarked) marked.delete(r);
    else marked.add(r);
  }
  patchTab(id, { deleted: [...marked].sort((a, b) => a - b), commitError: null });
}

export function discardEdits(id: string): void {
  if (!findTable(id)) return;
  patchTab(id, { edits: new Map(), inserted: [], deleted: [], commitError: null });
}

// ---- Commit ----

function rowKeyCells(info: TableInfo, page: BrowsePage, row: number): CellValue[] {
  return info.rowKey.map((column) => {
    const value = loadedValue(page, row, column);
    return { column, value: value === undefined ? null : value };
  });
}

function editedRowsAscending(tab: TableTab): number[] {
  const deleted = new Set(tab.deleted);
  return [...tab.edits.keys()].filter((r) => !deleted.has(r)).sort((a, b) => a - b);
}

/** The `RowEdit` list of a tab's pending edits: updates, then inserts, then deletes. */
export function buildRowEdits(tab: TableTab): RowEdit[] {
  const { info, page } = tab;
  if (!info || !page) return [];
  const edits: RowEdit[] = [];
  for (const row of editedRowsAscending(tab)) {
    const values = [...(tab.edits.get(row) ?? new Map()).entries()].map(([column, value]) => ({ column, value }));
    edits.push({ kind: 'update', key: rowKeyCells(info, page, row), values });
  }
  for (const newRow of tab.inserted) {
    const values: CellValue[] = info.columns.map((c) =>
      newRow.has(c.name) ? { column: c.name, value: newRow.get(c.name) ?? null } : { column: c.name, value: null, useDefault: true },
    );
    edits.push({ kind: 'insert', values });
  }
  for (const row of tab.deleted) edits.push({ kind: 'delete', key: rowKeyCells(info, page, row) });
  return edits;
}

export async function commitEdits(sessionId: string, id: string): Promise<boolean> {
  const tab = findTable(id);
  if (!tab || !tab.page || !tab.info) return false;
  const updatedRows = editedRowsAscending(tab);
  const insertCount = tab.inserted.length;
  const deleted = tab.deleted.slice();
  const edits = buildRowEdits(tab);
  if (edits.length === 0) return true;
  const pageAtStart = tab.page;
  patchTab(id, { committing: true, commitError: null });
  try {
    const answer = await ipcClient.applyEdits(sessionId, tab.database, tab.schema, tab.table, id, edits);
    const now = findTable(id);
    if (!now) return true;
    if (now.page !== pageAtStart) {
      // A browse replaced the rows while the commit ran: its rows came from the
      // server, and the commit's row positions no longer name them.
      patchTab(id, { committing: false, exactCount: null });
      return true;
    }
    const rows: Row[] = pageAtStart.rows.slice();
    updatedRows.forEach((row, i) => {
      const written = answer.rows[i];
      if (written) rows[row] = written;
    });
    const insertedRows = answer.rows
      .slice(updatedRows.length, updatedRows.length + insertCount)
      .filter((r): r is Row => r !== null);
    const gone = new Set(deleted);
    const kept = rows.filter((_, i) => !gone.has(i));
    const nextRows = [...kept, ...insertedRows];
    const selectedRow = now.selectedRow !== null && now.selectedRow < nextRows.length ? now.selectedRow : null;
    patchTab(id, {
      page: { ...pageAtStart, rows: nextRows },
      edits: new Map(),
      inserted: [],
      deleted: [],
      exactCount: null,
      committing: false,
      selectedRow,
    });
    return true;
  } catch (err) {
    if (findTable(id)) patchTab(id, { committing: false, commitError: String(err) });
    return false;
  }
}

/** The review text of a tab's pending edits; never sent to the server. */
export function pendingEditsScript(tab: TableTab): string {
  const { info, page } = tab;
  if (!info || !page) return '';
  const table = `${quoteIdent(tab.schema)}.${quoteIdent(tab.table)}`;
  const term = (column: string, value: string | null) => `${quoteIdent(column)} = ${quoteLiteral(value)}`;
  const keyCondition = (row: number) => rowKeyCells(info, page, row).map((c) => term(c.column, c.value)).join(' AND ');
  const lines = ['BEGIN;'];
  for (const row of editedRowsAscending(tab)) {
    const cells = [...(tab.edits.get(row) ?? new Map()).entries()].map(([c, v]) => term(c, v)).join(', ');
    lines.push(`UPDATE ${table} SET ${cells} WHERE ${keyCondition(row)};`);
  }
  for (const newRow of tab.inserted) {
    const setColumns = info.columns.filter((c) => newRow.has(c.name));
    if (setColumns.length === 0) {
      lines.push(`INSERT INTO ${table} DEFAULT VALUES;`);
    } else {
      const names = setColumns.map((c) => quoteIdent(c.name)).join(', ');
      const values = setColumns.map((c) => quoteLiteral(newRow.get(c.name) ?? null)).join(', ');
      lines.push(`INSERT INTO ${table} (${names}) VALUES (${values});`);
    }
  }
  for (const row of tab.deleted) lines.push(`DELETE FROM ${table} WHERE ${keyCondition(row)};`);
  lines.push('COMMIT;');
  return lines.join('\n');
}
