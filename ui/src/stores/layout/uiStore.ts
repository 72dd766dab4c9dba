// Layout choices of the window and which dialog or palette is open.

import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { persistOptions } from '../persistence';

export type MainView = 'data' | 'structure' | 'sql';
export type ConsoleLayout = 'stacked' | 'side';
export type SidePanel = 'explorer' | 'scripts' | null;
export type ConnectionDialogRequest = null | { mode: 'new' } | { mode: 'edit'; id: string };

export interface UiState {
  mainTabs: Record<string, MainView>;
  consoleLayout: ConsoleLayout;
  consoleSplit: { side: number; stacked: number };
  sidebarWidth: number;
  sidePanel: SidePanel;
  inspectorWidth: number;
  connectionDialog: ConnectionDialogRequest;
  importExportOpen: boolean;
  paletteOpen: boolean;
}

export const UI_STORAGE_KEY = 'pelmora-ui';
export const DEFAULT_SIDEBAR_WIDTH = 280;
export const MIN_SIDEBAR_WIDTH = 180;

const persisted = ['consoleLayout', 'consoleSplit', 'sidebarWidth', 'inspectorWidth'] as const;

export function initialUiState(): UiState {
  return {
    mainTabs: {},
    consoleLayout: 'stacked',
    consoleSplit: { side: 0.6, stacked: 0.6 },
    sidebarWidth: DEFAULT_SIDEBAR_WIDTH,
    sidePanel: 'explorer',
    inspectorWidth: 380,
    connectionDialog: null,
    importExportOpen: false,
    paletteOpen: false,
  };
}

export const uiStore = create<UiState>()(
  persist(
    () => initialUiState(),
    // The migration of older records keeps their fields as they are.
    persistOptions<UiState, (typeof persisted)[number]>(UI_STORAGE_KEY, 1, persisted, (old) =>
      old && typeof old === 'object' ? (old as Partial<UiState>) : {},
    ),
  ),
);

const set = (partial: Partial<UiState>) => uiStore.setState(partial);

export function setMainTab(tabId: string, view: MainView): void {
  set({ mainTabs: { ...uiStore.getState().mainTabs, [tabId]: view } });
}
export function setConsoleLayout(layout: ConsoleLayout): void {
  set({ consoleLayout: layout });
}
export function setConsoleSplit(layout: ConsoleLayout, share: number): void {
  set({ consoleSplit: { ...uiStore.getState().consoleSplit, [layout]: share } });
}
export function setSidebarWidth(px: number): void {
  set({ sidebarWidth: px });
}
export function setInspectorWidth(px: number): void {
  set({ inspectorWidth: px });
}
export function setConnectionDialog(request: ConnectionDialogRequest): void {
  set({ connectionDialog: request });
}
export function setImportExportOpen(open: boolean): void {
  set({ importExportOpen: open });
}
export function setPaletteOpen(open: boolean): void {
  set({ paletteOpen: open });
}
export function toggleSidePanel(name: Exclude<SidePanel, null>): void {
  set({ sidePanel: uiStore.getState().sidePanel === name ? null : name });
}
export function setSidePanel(name: SidePanel): void {
  set({ sidePanel: name });
}

/** The side panel's width limited to 180 .. max(180, min(720, 60 % of the window)), in whole pixels. */
export function clampSidebarWidth(width: number, windowWidth: number = window.innerWidth): number {
  const limit = Math.max(MIN_SIDEBAR_WIDTH, Math.min(720, windowWidth * 0.6));
  return Math.round(Math.min(Math.max(width, MIN_SIDEBAR_WIDTH), limit));
}

/** Sets a page-wide cursor while a drag runs. */
export function lockCursor(cursor: string): void {
  document.body.style.cursor = cursor;
  document.documentElement.classList.add('cursor-locked');
}

export function unlockCursor(): void {
  document.body.style.cursor = '';
  document.documentElement.classList.remove('cursor-locked');
}
