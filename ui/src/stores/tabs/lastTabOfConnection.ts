// The tab last active on each connection, kept beside the tabs store.

import { activateTab, tabsStore } from './tabsStore';
import { setSidePanel } from '../layout/uiStore';

const lastTab = new Map<string, string>();

tabsStore.subscribe((state, prev) => {
  if (state.activeTabId === prev.activeTabId || state.activeTabId === null) return;
  const tab = state.tabs.find((t) => t.id === state.activeTabId);
  if (tab) lastTab.set(tab.connection.id, tab.id);
});

export function lastTabOfConnection(connectionId: string): string | null {
  const { tabs } = tabsStore.getState();
  const recorded = lastTab.get(connectionId);
  if (recorded && tabs.some((t) => t.id === recorded)) return recorded;
  for (let i = tabs.length - 1; i >= 0; i--) if (tabs[i].connection.id === connectionId) return tabs[i].id;
  return null;
}

export function goToConnection(connectionId: string): void {
  const tab = lastTabOfConnection(connectionId);
  if (tab) activateTab(tab);
  else setSidePanel('explorer');
}
