// Closing tabs and disconnecting without losing typed SQL: every action that would drop consoles
// whose text is not saved asks once, naming them all, and does nothing when the user declines.

import { tabTitle } from '../../lib/tabTitle';
import { deleteProfile, disconnect, disconnectAll, profilesStore } from '../connections/profilesStore';
import { confirmAction } from '../dialogs/dialogStores';
import { closeAllTabs, closeOtherTabs, closeTab, tabsStore, type Tab } from '../tabs/tabsStore';
import { isDirty, savedScriptsStore } from './savedScriptsStore';

/** The open tabs among `ids` whose console text has changes that are not saved, in tab order. */
export function unsavedConsoles(ids: Iterable<string>): Tab[] {
  const wanted = new Set(ids);
  return tabsStore.getState().tabs.filter((t) => wanted.has(t.id) && isDirty(t.id));
}

/** The name a console goes by in the question: its file's name, else the tab's title. */
function consoleName(tab: Tab): string {
  return savedScriptsStore.getState().files[tab.id]?.name ?? tabTitle(tab);
}

/** Answers true when nothing unsaved would be lost by closing `ids`, or the user agrees to lose it. */
export async function confirmDiscard(ids: Iterable<string>): Promise<boolean> {
  const unsaved = unsavedConsoles(ids);
  if (unsaved.length === 0) return true;
  return confirmAction({
    title: 'Discard unsaved changes?',
    message: `${unsaved.length} console(s) have changes that aren't saved: ${unsaved.map(consoleName).join(', ')}. Close without saving?`,
    confirmLabel: 'Discard',
    danger: true,
  });
}

const tabIds = (keep: (t: Tab) => boolean) =>
  tabsStore
    .getState()
    .tabs.filter(keep)
    .map((t) => t.id);

const connectionTabs = (connectionIds: string[]) => tabIds((t) => connectionIds.includes(t.connection.id));

export async function askCloseTab(id: string): Promise<void> {
  if (await confirmDiscard([id])) closeTab(id);
}

export async function askCloseOtherTabs(id: string): Promise<void> {
  if (await confirmDiscard(tabIds((t) => t.id !== id))) closeOtherTabs(id);
}

export async function askCloseAllTabs(): Promise<void> {
  if (await confirmDiscard(tabIds(() => true))) closeAllTabs();
}

/** Closes a set of tabs (a group's) after one question. */
export async function askCloseTabs(ids: string[]): Promise<void> {
  if (await confirmDiscard(ids)) for (const id of ids) closeTab(id);
}

export async function askDisconnect(connectionId: string): Promise<void> {
  if (await confirmDiscard(connectionTabs([connectionId]))) await disconnect(connectionId);
}

/** Disconnects the given connections, or every connected one, after one question for all their tabs. */
export async function askDisconnectAll(connectionIds?: string[]): Promise<void> {
  const targets = connectionIds ?? Object.keys(profilesStore.getState().sessions);
  if (await confirmDiscard(connectionTabs(targets))) await disconnectAll(connectionIds);
}

/** Deleting a connected profile closes its tabs: unsaved consoles are asked about first. */
export async function askDeleteProfile(connectionId: string): Promise<void> {
  if (await confirmDiscard(connectionTabs([connectionId]))) await deleteProfile(connectionId);
}
