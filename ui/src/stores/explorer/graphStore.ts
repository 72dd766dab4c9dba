// Graph catalogs per database node, read by the Explorer's Graphs folders and the
// editor's completion, and the memo of graph labels' property keys.

import { create } from 'zustand';
import type { GraphCatalog } from '../../lib/types';
import { explorerStore } from './explorerStore';
import { graphClient } from '../ipc/graphClient';

export interface GraphCatalogNode {
  loading: boolean;
  loaded: boolean;
  error: string | null;
  catalog: GraphCatalog | null;
}

export interface GraphState {
  /** Per database key ("{connectionId}/{database}"). */
  nodes: Record<string, GraphCatalogNode>;
  /** "{databaseKey}#graphs" for a Graphs folder, "{databaseKey}#graph:{name}" for one graph. */
  open: Record<string, boolean>;
}

export const graphStore = create<GraphState>(() => ({ nodes: {}, open: {} }));

const EMPTY_NODE: GraphCatalogNode = { loading: false, loaded: false, error: null, catalog: null };

const get = () => graphStore.getState();

export function graphNode(s: GraphState, key: string): GraphCatalogNode {
  return s.nodes[key] ?? EMPTY_NODE;
}

export function isGraphKeyOpen(s: GraphState, key: string): boolean {
  return s.open[key] ?? key.endsWith('#graphs');
}

export function graphsFolderKey(dbKey: string): string {
  return `${dbKey}#graphs`;
}

export function graphKey(dbKey: string, graph: string): string {
  return `${dbKey}#graph:${graph}`;
}

function putNode(key: string, patch: Partial<GraphCatalogNode>): void {
  graphStore.setState({ nodes: { ...get().nodes, [key]: { ...graphNode(get(), key), ...patch } } });
}

async function loadCatalog(connectionId: string, sessionId: string, database: string): Promise<void> {
  const key = `${connectionId}/${database}`;
  putNode(key, { loading: true, error: null });
  try {
    const catalog = await graphClient.graphCatalog(sessionId, database);
    // Kept only while the Explorer still has this database.
    if (!explorerStore.getState().databases[key]) {
      forgetGone(explorerStore.getState().databases);
      return;
    }
    putNode(key, { catalog, loaded: true, loading: false });
  } catch (err) {
    if (!get().nodes[key]) return;
    putNode(key, { error: String(err), loading: false });
  }
}

/** Loads a database's catalog unless it is loaded or loading. */
export async function ensureGraphCatalog(connectionId: string, sessionId: string, database: string): Promise<void> {
  const node = get().nodes[`${connectionId}/${database}`];
  if (node && (node.loaded || node.loading)) return;
  await loadCatalog(connectionId, sessionId, database);
}

/** Loads a known database's catalog again and forgets the memo of property keys. */
export async function refreshGraphCatalog(connectionId: string, sessionId: string, database: string): Promise<void> {
  if (!get().nodes[`${connectionId}/${database}`]) return;
  clearLabelPropertyKeys();
  await loadCatalog(connectionId, sessionId, database);
}

export function toggleGraphKey(key: string): void {
  graphStore.setState({ open: { ...get().open, [key]: !isGraphKeyOpen(get(), key) } });
}

/** Drops the catalogs and open states of databases that left the Explorer. */
export function forgetGone(databases: Record<string, unknown>): void {
  const s = get();
  const gone = Object.keys(s.nodes).filter((key) => !(key in databases));
  if (gone.length === 0) return;
  const goneSet = new Set(gone);
  const nodes = Object.fromEntries(Object.entries(s.nodes).filter(([key]) => !goneSet.has(key)));
  const open = Object.fromEntries(
    Object.entries(s.open).filter(([key]) => {
      const hash = key.indexOf('#');
      return !goneSet.has(hash < 0 ? key : key.slice(0, hash));
    }),
  );
  graphStore.setState({ nodes, open });
}

explorerStore.subscribe((state, previous) => {
  if (state.databases !== previous.databases) forgetGone(state.databases);
});

// ---- Property keys of graph labels ----

const propertyKeys = new Map<string, Promise<string[]>>();

export function labelPropertyKeyMemo(sessionId: string, database: string, graph: string, kind: 'v' | 'e', label: string): string {
  return [sessionId, database, graph, kind, label].join('/');
}

/** The label's property keys, loaded once per key; a failed load is forgotten and gives none. */
export function labelPropertyKeys(key: string, loader: () => Promise<string[]>): Promise<string[]> {
  const known = propertyKeys.get(key);
  if (known) return known;
  const pending = loader().catch(() => {
    if (propertyKeys.get(key) === pending) propertyKeys.delete(key);
    return [] as string[];
  });
  propertyKeys.set(key, pending);
  return pending;
}

export function clearLabelPropertyKeys(): void {
  propertyKeys.clear();
}
