// Opening, activating and closing tabs of every kind, and keeping them in step with
// the connections they belong to.

import type { ConnectionRef } from '../../lib/types';
import { get, releaseClient, set, type ActivityTab, type ConsoleTab, type DiagramTab, type Tab } from './tabState';

export function openConsole(connection: ConnectionRef, database: string, options: { fromAssistant?: boolean } = {}): string {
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
