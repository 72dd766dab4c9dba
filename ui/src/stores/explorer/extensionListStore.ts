// The installed extensions of each opened database, shown in the Explorer's
// Extensions folders.

import { create } from 'zustand';
import { adminClient } from '../ipc/adminClient';
import { databaseKey, explorerStore, refreshDatabase, refreshSchema } from './explorerStore';

export interface ExtensionListItem {
  name: string;
  version: string;
  schema: string;
  comment: string | null;
}

export interface ExtensionListNode {
  /** The session the items were loaded with; another session's items are stale. */
  sessionId: string;
  expanded: boolean;
  loading: boolean;
  loaded: boolean;
  error: string | null;
  items: ExtensionListItem[];
}

export const extensionListStore = create<{ nodes: Record<string, ExtensionListNode> }>(() => ({ nodes: {} }));

const get = () => extensionListStore.getState();

function freshNode(sessionId: string, expanded: boolean): ExtensionListNode {
  return { sessionId, expanded, loading: false, loaded: false, error: null, items: [] };
}

function put(key: string, node: ExtensionListNode): void {
  extensionListStore.setState({ nodes: { ...get().nodes, [key]: node } });
}

export function toggleExtensionList(connectionId: string, database: string): void {
  const key = databaseKey(connectionId, database);
  const node = get().nodes[key] ?? freshNode('', false);
  put(key, { ...node, expanded: !node.expanded });
}

export async function loadExtensionList(connectionId: string, sessionId: string, database: string): Promise<void> {
  const key = databaseKey(connectionId, database);
  const current = get().nodes[key];
  const base = current && current.sessionId === sessionId ? current : freshNode(sessionId, current?.expanded ?? false);
  put(key, { ...base, loading: true, error: null });
  const still = () => {
    const node = get().nodes[key];
    return node && node.sessionId === sessionId ? node : null;
  };
  try {
    const items = (await adminClient.listExtensions(sessionId, database)) as unknown as ExtensionListItem[];
    const node = still();
    if (node) put(key, { ...node, items, loaded: true, loading: false });
  } catch (err) {
    const node = still();
    if (node) put(key, { ...node, error: String(err), loading: false });
  }
}

export async function ensureExtensionList(connectionId: string, sessionId: string, database: string): Promise<void> {
  const node = get().nodes[databaseKey(connectionId, database)];
  if (node && node.sessionId === sessionId && (node.loaded || node.loading)) return;
  await loadExtensionList(connectionId, sessionId, database);
}

/** Reloads a database's schema list, the objects of every schema loaded under it, and its extensions. */
export async function refreshDatabaseTree(connectionId: string, sessionId: string, database: string): Promise<void> {
  await refreshDatabase(connectionId, sessionId, database);
  const prefix = `${databaseKey(connectionId, database)}/`;
  const schemas = Object.keys(explorerStore.getState().schemas)
    .filter((key) => key.startsWith(prefix))
    .map((key) => key.slice(prefix.length));
  await Promise.all(schemas.map((schema) => refreshSchema(connectionId, sessionId, database, schema)));
  await loadExtensionList(connectionId, sessionId, database);
}
