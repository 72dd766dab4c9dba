// Which tab sits in which editor pane, and which pane has the focus.

import { create } from 'zustand';
import { activateTab, tabsStore } from '../tabs/tabsStore';

export type PaneLayout = 'single' | 'cols2' | 'cols3' | 'grid';

export const layoutOrder: readonly PaneLayout[] = ['single', 'cols2', 'cols3', 'grid'];

export const paneLayouts: Record<PaneLayout, { panes: number; columns: number; rows: number; label: string }> = {
  single: { panes: 1, columns: 1, rows: 1, label: 'Single' },
  cols2: { panes: 2, columns: 2, rows: 1, label: '2 columns' },
  cols3: { panes: 3, columns: 3, rows: 1, label: '3 columns' },
  grid: { panes: 4, columns: 2, rows: 2, label: 'Grid 2 × 2' },
};

export interface PanesState {
  layout: PaneLayout;
  panes: (string | null)[];
  focused: number;
  maximized: number | null;
}

export const initialPanes = (): PanesState => ({ layout: 'single', panes: [], focused: 0, maximized: null });

export const isSplit = (s: PanesState) => s.layout !== 'single';

export function layoutForCount(n: number): PaneLayout {
  return layoutOrder[Math.min(Math.max(n, 1), 4) - 1];
}

export function focusedTab(s: PanesState): string | null {
  return isSplit(s) ? (s.panes[s.focused] ?? null) : null;
}

// ---- The rules, as pure functions of the state and the active tab ----

/** Rule 1: change to a split layout. */
export function ruleSetSplit(s: PanesState, layout: PaneLayout, active: string | null): PanesState {
  const n = paneLayouts[layout].panes;
  const source = isSplit(s) ? s.panes : [active];
  const panes = source.slice(0, n);
  while (panes.length < n) panes.push(null);
  return { layout, panes, focused: Math.min(s.focused, n - 1), maximized: null };
}

/** Rule 2: show a tab. */
export function ruleShowTab(s: PanesState, tabId: string): PanesState {
  if (!isSplit(s)) return s;
  const at = s.panes.indexOf(tabId);
  if (at >= 0) {
    return { ...s, focused: at, maximized: s.maximized !== null ? at : null };
  }
  const panes = s.panes.slice();
  panes[s.focused] = tabId;
  return { ...s, panes };
}

/** Rule 3: put a tab into slot i. */
export function ruleOpenInPane(s: PanesState, tabId: string, index: number, active: string | null): PanesState {
  const base = isSplit(s) ? s : ruleSetSplit(s, 'cols2', active);
  if (index < 0 || index >= base.panes.length) return base;
  const panes = base.panes.map((p) => (p === tabId ? null : p));
  panes[index] = tabId;
  return { ...base, panes, focused: index, maximized: null };
}

/** Rule 4: open a tab to the side; null when all four panes are in use. */
export function ruleOpenToSide(s: PanesState, tabId: string, active: string | null): PanesState | null {
  if (!isSplit(s)) {
    const split = ruleSetSplit(s, 'cols2', active);
    if (tabId === active) return { ...split, focused: 1 };
    return ruleOpenInPane(split, tabId, 1, active);
  }
  const empty = s.panes.indexOf(null);
  if (empty >= 0) return ruleOpenInPane(s, tabId, empty, active);
  if (s.panes.length >= 4) return null;
  const grown = ruleSetSplit(s, layoutForCount(s.panes.length + 1), active);
  return ruleOpenInPane(grown, tabId, grown.panes.length - 1, active);
}

/** Rule 5: close pane i. */
export function ruleClosePane(s: PanesState, index: number): PanesState {
  if (!isSplit(s) || index < 0 || index >= s.panes.length) return s;
  const panes = s.panes.filter((_, i) => i !== index);
  if (panes.length <= 1) return initialPanes();
  let focused = s.focused > index ? s.focused - 1 : s.focused;
  focused = Math.min(focused, panes.length - 1);
  return { layout: layoutForCount(panes.length), panes, focused, maximized: null };
}

/** Rule 6: tabs were closed. */
export function ruleTabsClosed(s: PanesState, openIds: ReadonlySet<string>): PanesState {
  if (!isSplit(s)) return s;
  const panes = s.panes.map((p) => (p !== null && openIds.has(p) ? p : null));
  if (panes.every((p) => p === null) && openIds.size === 0) return initialPanes();
  if (panes.every((p, i) => p === s.panes[i])) return s;
  return { ...s, panes };
}

// ---- The store ----

export const panesStore = create<PanesState>(() => initialPanes());

const activeId = () => tabsStore.getState().activeTabId;

function commit(next: PanesState, activate: string | null): void {
  panesStore.setState(next, true);
  if (activate !== null && activate !== activeId()) activateTab(activate);
}

export function setLayout(layout: PaneLayout): void {
  const s = panesStore.getState();
  if (layout === 'single') {
    commit(initialPanes(), focusedTab(s));
    return;
  }
  const next = ruleSetSplit(s, layout, activeId());
  commit(next, focusedTab(next));
}

export function showTab(tabId: string): void {
  commit(ruleShowTab(panesStore.getState(), tabId), tabId);
}

export function focusPane(index: number): void {
  const s = panesStore.getState();
  if (!isSplit(s) || index === s.focused || index < 0 || index >= s.panes.length) return;
  const next = { ...s, focused: index };
  commit(next, focusedTab(next));
}

export function openInPane(tabId: string, index: number): void {
  commit(ruleOpenInPane(panesStore.getState(), tabId, index, activeId()), tabId);
}

export function openToSide(tabId: string): boolean {
  const next = ruleOpenToSide(panesStore.getState(), tabId, activeId());
  if (!next) return false;
  commit(next, focusedTab(next));
  return true;
}

export function closePane(index: number): void {
  const s = panesStore.getState();
  const next = ruleClosePane(s, index);
  if (next === s) return;
  const activate = isSplit(next) ? focusedTab(next) : (s.panes.find((p, i) => i !== index && p !== null) ?? null);
  commit(next, activate);
}

export function toggleMaximize(index: number): void {
  const s = panesStore.getState();
  if (!isSplit(s) || index < 0 || index >= s.panes.length) return;
  const next = { ...s, focused: index, maximized: s.maximized === null ? index : null };
  commit(next, focusedTab(next));
}

// Follow the tabs store: closed tabs leave their slots; a newly active tab is shown.
tabsStore.subscribe((state, prev) => {
  if (state.tabs !== prev.tabs) {
    const open = new Set(state.tabs.map((t) => t.id));
    const s = panesStore.getState();
    const next = ruleTabsClosed(s, open);
    if (next !== s) panesStore.setState(next, true);
  }
  if (state.activeTabId !== prev.activeTabId && state.activeTabId !== null) {
    const s = panesStore.getState();
    const next = ruleShowTab(s, state.activeTabId);
    if (next !== s) panesStore.setState(next, true);
  }
});

export const PANES_FULL_TOAST = {
  title: 'All four panes are in use',
  description: 'Close a pane, or drop the tab onto one to replace it.',
};
