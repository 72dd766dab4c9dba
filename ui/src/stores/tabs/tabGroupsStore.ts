// How the tab strip groups the open tabs: by connection, plus groups made by hand.

import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { toast } from 'sonner';
import type { ConnectionRef } from '../../lib/types';
import { activateTab, tabsStore, type Tab } from './tabsStore';
import { focusPane, openInPane, panesStore, setLayout, type PaneLayout } from '../layout/panesStore';
import { persistOptions } from '../persistence';

export type GroupBy = 'connection' | 'none';

export interface ManualGroup {
  id: string;
  name: string;
}

export interface TabGroupsState {
  groupBy: GroupBy;
  groups: ManualGroup[];
  membership: Record<string, string>;
  collapsed: Record<string, true>;
  renaming: string | null;
}

export type DisplayedGroup =
  | { kind: 'manual'; id: string; name: string; tabs: Tab[] }
  | { kind: 'connection'; id: string; name: string; connection: ConnectionRef; tabs: Tab[] }
  | { kind: 'ungrouped'; id: 'ungrouped'; tabs: Tab[] };

export const TAB_GROUPS_STORAGE_KEY = 'pelmora-tab-groups';

export function buildTabGroups(
  tabs: Tab[],
  groupBy: GroupBy,
  groups: ManualGroup[],
  membership: Record<string, string>,
  renaming: string | null,
): DisplayedGroup[] {
  const out: DisplayedGroup[] = [];
  const known = new Set(groups.map((g) => g.id));
  for (const g of groups) {
    const members = tabs.filter((t) => membership[t.id] === g.id);
    if (members.length > 0 || renaming === g.id) out.push({ kind: 'manual', id: g.id, name: g.name, tabs: members });
  }
  const rest = tabs.filter((t) => !(membership[t.id] !== undefined && known.has(membership[t.id])));
  if (rest.length === 0) return out;
  if (groupBy === 'none') {
    out.push({ kind: 'ungrouped', id: 'ungrouped', tabs: rest });
    return out;
  }
  const byConnection = new Map<string, DisplayedGroup & { kind: 'connection' }>();
  for (const t of rest) {
    let g = byConnection.get(t.connection.id);
    if (!g) {
      g = { kind: 'connection', id: `connection:${t.connection.id}`, name: t.connection.name, connection: t.connection, tabs: [] };
      byConnection.set(t.connection.id, g);
      out.push(g);
    }
    g.tabs.push(t);
  }
  return out;
}

/** Drops memberships of closed tabs and manual groups with no open tab (unless being renamed). */
export function pruneGroups(
  state: Pick<TabGroupsState, 'groups' | 'membership' | 'renaming'>,
  openTabIds: ReadonlySet<string>,
): Pick<TabGroupsState, 'groups' | 'membership'> {
  const membership: Record<string, string> = {};
  for (const [tabId, groupId] of Object.entries(state.membership)) {
    if (openTabIds.has(tabId)) membership[tabId] = groupId;
  }
  const used = new Set(Object.values(membership));
  const groups = state.groups.filter((g) => used.has(g.id) || state.renaming === g.id);
  const kept = new Set(groups.map((g) => g.id));
  for (const [tabId, groupId] of Object.entries(membership)) if (!kept.has(groupId)) delete membership[tabId];
  return { groups, membership };
}

export const tabGroupsStore = create<TabGroupsState>()(
  persist(
    () => ({ groupBy: 'connection' as GroupBy, groups: [], membership: {}, collapsed: {}, renaming: null }),
    persistOptions<TabGroupsState, 'groupBy'>(TAB_GROUPS_STORAGE_KEY, 0, ['groupBy']),
  ),
);

const get = () => tabGroupsStore.getState();
const set = (partial: Partial<TabGroupsState>) => tabGroupsStore.setState(partial);

function openIds(): Set<string> {
  return new Set(tabsStore.getState().tabs.map((t) => t.id));
}

function prune(): void {
  const s = get();
  const next = pruneGroups(s, openIds());
  if (next.groups.length !== s.groups.length || Object.keys(next.membership).length !== Object.keys(s.membership).length) {
    set(next);
  }
}

export function displayedGroups(): DisplayedGroup[] {
  const s = get();
  return buildTabGroups(tabsStore.getState().tabs, s.groupBy, s.groups, s.membership, s.renaming);
}

export function setGroupBy(value: GroupBy): void {
  set({ groupBy: value });
}

export function toggleCollapsed(groupId: string): void {
  const collapsed = { ...get().collapsed };
  const nowCollapsed = !collapsed[groupId];
  if (nowCollapsed) collapsed[groupId] = true;
  else delete collapsed[groupId];
  set({ collapsed });
  if (!nowCollapsed || panesStore.getState().layout !== 'single') return;
  const active = tabsStore.getState().activeTabId;
  const groups = displayedGroups();
  const own = groups.find((g) => g.id === groupId);
  if (!own || !own.tabs.some((t) => t.id === active)) return;
  const next = groups.find((g) => !collapsed[g.id] && g.tabs.length > 0);
  if (next) activateTab(next.tabs[0].id);
}

export function setAllCollapsed(groupIds: string[], flag: boolean): void {
  const collapsed = { ...get().collapsed };
  for (const id of groupIds) {
    if (flag) collapsed[id] = true;
    else delete collapsed[id];
  }
  set({ collapsed });
}

export function createGroup(tabId: string): string {
  const id = crypto.randomUUID();
  const s = get();
  set({
    groups: [...s.groups, { id, name: `Group ${s.groups.length + 1}` }],
    membership: { ...s.membership, [tabId]: id },
    renaming: id,
  });
  prune();
  return id;
}

export function startRename(groupId: string | null): void {
  set({ renaming: groupId });
}

export function renameGroup(groupId: string, text: string): void {
  const name = text.trim();
  set({
    renaming: null,
    groups: name === '' ? get().groups : get().groups.map((g) => (g.id === groupId ? { ...g, name } : g)),
  });
  prune();
}

export function moveToGroup(tabId: string, groupId: string | null): void {
  const membership = { ...get().membership };
  if (groupId === null) delete membership[tabId];
  else membership[tabId] = groupId;
  set({ membership });
  prune();
  const target =
    groupId ??
    (() => {
      const tab = tabsStore.getState().tabs.find((t) => t.id === tabId);
      return tab ? `connection:${tab.connection.id}` : null;
    })();
  if (target && get().collapsed[target]) {
    const collapsed = { ...get().collapsed };
    delete collapsed[target];
    set({ collapsed });
  }
}

export function ungroup(groupId: string): void {
  const s = get();
  const membership = Object.fromEntries(Object.entries(s.membership).filter(([, g]) => g !== groupId));
  const collapsed = { ...s.collapsed };
  delete collapsed[groupId];
  set({
    groups: s.groups.filter((g) => g.id !== groupId),
    membership,
    collapsed,
    renaming: s.renaming === groupId ? null : s.renaming,
  });
}

const SIDE_BY_SIDE: Record<number, PaneLayout> = { 2: 'cols2', 3: 'cols3', 4: 'grid' };

export function openGroupSideBySide(group: DisplayedGroup): void {
  const first = group.tabs.slice(0, 4);
  if (first.length < 2) return;
  setLayout(SIDE_BY_SIDE[first.length]);
  first.forEach((t, i) => openInPane(t.id, i));
  focusPane(0);
  if (get().collapsed[group.id]) {
    const collapsed = { ...get().collapsed };
    delete collapsed[group.id];
    set({ collapsed });
  }
  if (group.tabs.length > 4) {
    toast(`Opened the first 4 of ${group.tabs.length} tabs`, {
      description: 'Four panes is the most the editor splits into.',
    });
  }
}

// Follow the tabs store: prune when the tab list changes; expand the active tab's
// collapsed group while the layout is "single".
tabsStore.subscribe((state, prev) => {
  if (state.tabs !== prev.tabs) prune();
  if (state.activeTabId !== prev.activeTabId && state.activeTabId && panesStore.getState().layout === 'single') {
    const group = displayedGroups().find((g) => g.tabs.some((t) => t.id === state.activeTabId));
    if (group && get().collapsed[group.id]) {
      const collapsed = { ...get().collapsed };
      delete collapsed[group.id];
      set({ collapsed });
    }
  }
});

// ---- The tab being dragged ----

export type DragTarget = { kind: 'pane'; pane: number } | { kind: 'side' } | { kind: 'group'; groupId: string; manual: boolean } | null;

export interface TabDragState {
  tabId: string | null;
  label: string;
  x: number;
  y: number;
  target: DragTarget;
}

export const tabDragStore = create<TabDragState>(() => ({ tabId: null, label: '', x: 0, y: 0, target: null }));
