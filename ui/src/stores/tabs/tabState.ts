// The state of the open tabs and the helpers the tab operations share.

import { create } from 'zustand';
import type { BrowsePage, ConnectionRef, TableInfo } from '../../lib/types';
import { sessionIdFor } from '../connections/profilesStore';
import { ipcClient } from '../ipc/ipcClient';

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

export const get = () => tabsStore.getState();
export const set = (partial: Partial<TabsState>) => tabsStore.setState(partial);

export function findTable(id: string): TableTab | null {
  const tab = get().tabs.find((t) => t.id === id);
  return tab && tab.kind === 'table' ? tab : null;
}

/** Merges a patch into a tab without any side rule. */
export function patchTab(id: string, patch: Partial<TableTab>): void {
  set({ tabs: get().tabs.map((t) => (t.id === id && t.kind === 'table' ? { ...t, ...patch } : t)) });
}

export function releaseClient(tab: Tab): void {
  const sessionId = sessionIdFor(tab.connection.id);
  if (!sessionId) return;
  try {
    ipcClient.releaseTab(sessionId, tab.id).catch(() => {});
  } catch {
    // the release is best effort
  }
}

export function trimmedOrNull(text: string): string | null {
  const t = text.trim();
  return t === '' ? null : t;
}

export function loadedValue(page: BrowsePage, row: number, column: string): string | null | undefined {
  const col = page.columns.findIndex((c) => c.name === column);
  const cells = page.rows[row];
  if (col < 0 || !cells) return undefined;
  return cells[col];
}
