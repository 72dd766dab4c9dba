// Saved scripts: the backend's list of .sql files it saved, and the file each open
// console is bound to, so that Ctrl+S writes the console back to the same file.

import { create } from 'zustand';
import { saveFileDialog } from '../../lib/bridge';
import type { ConnectionRef, SavedScriptEntry } from '../../lib/types';
import { ipcClient } from '../ipc/ipcClient';
import { profilesStore } from '../connections/profilesStore';
import { activateTab, openConsole, tabsStore } from '../tabs/tabsStore';
import { activeConsole, consoleOf, consolesStore, consoleTemplate, setScript } from '../consoles/consolesStore';
import { setMainTab } from '../layout/uiStore';

export interface FileBinding {
  path: string;
  name: string;
  savedContent: string;
}

export interface SavedScriptsState {
  saved: SavedScriptEntry[];
  files: Record<string, FileBinding>;
  saving: boolean;
  saveError: string | null;
  listError: string | null;
}

export const savedScriptsStore = create<SavedScriptsState>(() => ({
  saved: [],
  files: {},
  saving: false,
  saveError: null,
  listError: null,
}));

const get = () => savedScriptsStore.getState();
const set = (partial: Partial<SavedScriptsState>) => savedScriptsStore.setState(partial);

export async function refresh(): Promise<void> {
  try {
    set({ saved: await ipcClient.listSavedScripts(), listError: null });
  } catch (err) {
    set({ listError: String(err) });
  }
}

function bind(tabId: string, binding: FileBinding): void {
  set({ files: { ...get().files, [tabId]: binding } });
}

export function detach(tabId: string): void {
  if (!(tabId in get().files)) return;
  const files = { ...get().files };
  delete files[tabId];
  set({ files });
}

export async function save(asNew = false): Promise<void> {
  if (get().saving) return;
  const target = activeConsole();
  if (!target) return;
  set({ saving: true, saveError: null });
  const text = target.script;
  try {
    let path: string | null = asNew ? null : (get().files[target.key]?.path ?? null);
    if (path === null) {
      const suggested = await ipcClient.suggestScriptPath();
      path = await saveFileDialog({ defaultPath: suggested, filters: [{ name: 'SQL', extensions: ['sql'] }] });
    }
    const entry = await ipcClient.saveScript(path === '' ? null : path, text);
    bind(target.key, { path: entry.path, name: entry.name, savedContent: text });
  } catch (err) {
    set({ saving: false, saveError: String(err) });
    return;
  }
  set({ saving: false });
  await refresh();
}

/** Where a script opens: the active tab's connection and database, else the first live session. */
export function newConsoleTarget(): { connection: ConnectionRef; database: string } | null {
  const { tabs, activeTabId } = tabsStore.getState();
  const tab = tabs.find((t) => t.id === activeTabId);
  if (tab) return { connection: tab.connection, database: tab.database };
  const { sessions, profiles } = profilesStore.getState();
  for (const session of Object.values(sessions)) {
    const profile = profiles.find((p) => p.id === session.connectionId);
    if (profile) {
      return {
        connection: { id: profile.id, name: profile.name, summary: profile.summary },
        database: session.defaultDatabase,
      };
    }
  }
  return null;
}

export async function open(entry: SavedScriptEntry): Promise<void> {
  const bound = Object.entries(get().files).find(([, b]) => b.path === entry.path);
  if (bound && tabsStore.getState().tabs.some((t) => t.id === bound[0])) {
    const tab = tabsStore.getState().tabs.find((t) => t.id === bound[0]);
    activateTab(bound[0]);
    if (tab?.kind === 'table') setMainTab(tab.id, 'sql');
    return;
  }
  const target = newConsoleTarget();
  if (!target) {
    set({ listError: `Connect to a server to open ${entry.name}.` });
    return;
  }
  try {
    const text = await ipcClient.readSavedScript(entry.path);
    const id = openConsole(target.connection, target.database);
    setScript(id, text);
    bind(id, { path: entry.path, name: entry.name, savedContent: text });
    set({ listError: null });
  } catch (err) {
    await refresh();
    set({ listError: `Couldn't open ${entry.name}: ${String(err)}` });
  }
}

/** Whether a console has changes that are not saved: against its file, or against its template. */
export function isDirty(tabId: string): boolean {
  const tab = tabsStore.getState().tabs.find((t) => t.id === tabId);
  if (!tab) return false;
  const template = consoleTemplate(tab);
  const text = consoleOf(consolesStore.getState(), tabId).script ?? template;
  const binding = get().files[tabId];
  return text !== (binding ? binding.savedContent : template);
}

/** The folder shown for a path, with a leading home folder written as "~". */
export function scriptFolder(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const folder = cut <= 0 ? path : path.slice(0, cut);
  return folder.replace(/^(?:\/home\/[^/\\]+|\/Users\/[^/\\]+|[A-Za-z]:\\Users\\[^/\\]+)(?=[/\\]|$)/, '~');
}

// Bindings of closed tabs go away with them.
tabsStore.subscribe((state, prev) => {
  if (state.tabs === prev.tabs) return;
  const open = new Set(state.tabs.map((t) => t.id));
  const files = get().files;
  if (Object.keys(files).every((id) => open.has(id))) return;
  set({ files: Object.fromEntries(Object.entries(files).filter(([id]) => open.has(id))) });
});
