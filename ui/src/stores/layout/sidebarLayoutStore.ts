// The user's arrangement of connections into folders, read from and written back
// to the backend, which keeps the document without looking inside.

import { create } from 'zustand';
import type { SidebarLayout } from '../../lib/types';
import { ipcClient } from '../ipc/ipcClient';

export type SidebarLayoutNode =
  { type: 'connection'; id: string } | { type: 'folder'; id: string; name: string; collapsed?: boolean; children: SidebarLayoutNode[] };

export type FolderNode = Extract<SidebarLayoutNode, { type: 'folder' }>;

/** A position in the layout: a folder id (null for the top level) and an index among its children. */
export interface LayoutPlace {
  parentId: string | null;
  index: number;
}

export interface SidebarLayoutState {
  root: SidebarLayoutNode[];
  /** The first read has finished, successfully or not. */
  loaded: boolean;
  renamingId: string | null;
  error: string | null;
}

export const sidebarLayoutStore = create<SidebarLayoutState>(() => ({
  root: [],
  loaded: false,
  renamingId: null,
  error: null,
}));

const get = () => sidebarLayoutStore.getState();
const set = (partial: Partial<SidebarLayoutState>) => sidebarLayoutStore.setState(partial);

// ---- Pure functions ----

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function readNodes(list: unknown[]): SidebarLayoutNode[] {
  const nodes: SidebarLayoutNode[] = [];
  for (const item of list) {
    if (!isRecord(item) || typeof item.id !== 'string') continue;
    if (item.type === 'connection') {
      nodes.push({ type: 'connection', id: item.id });
    } else if (item.type === 'folder' && typeof item.name === 'string' && Array.isArray(item.children)) {
      const folder: FolderNode = { type: 'folder', id: item.id, name: item.name, children: readNodes(item.children) };
      if (item.collapsed === true) folder.collapsed = true;
      nodes.push(folder);
    }
  }
  return nodes;
}

/** The clean node list of a stored layout; anything malformed is dropped. */
export function readLayout(answer: unknown): SidebarLayoutNode[] {
  if (!isRecord(answer) || !Array.isArray(answer.root)) return [];
  return readNodes(answer.root);
}

/**
 * Fits a layout to the saved profiles: folders stay (empty ones too), connections
 * of deleted profiles and repeated connections go, new profiles join at the end of
 * the top level in the given order.
 */
export function mergeLayout(nodes: SidebarLayoutNode[], ids: string[]): SidebarLayoutNode[] {
  const wanted = new Set(ids);
  const placed = new Set<string>();
  const walk = (list: SidebarLayoutNode[]): SidebarLayoutNode[] => {
    const out: SidebarLayoutNode[] = [];
    for (const node of list) {
      if (node.type === 'folder') {
        out.push({ ...node, children: walk(node.children) });
      } else if (wanted.has(node.id) && !placed.has(node.id)) {
        placed.add(node.id);
        out.push(node);
      }
    }
    return out;
  };
  const merged = walk(nodes);
  for (const id of ids) {
    if (!placed.has(id)) {
      placed.add(id);
      merged.push({ type: 'connection', id });
    }
  }
  return merged;
}

export function findLayoutNode(
  nodes: SidebarLayoutNode[],
  id: string,
  parentId: string | null = null,
): { node: SidebarLayoutNode; parentId: string | null; index: number } | null {
  for (let index = 0; index < nodes.length; index++) {
    const node = nodes[index];
    if (node.id === id) return { node, parentId, index };
    if (node.type === 'folder') {
      const inner = findLayoutNode(node.children, id, node.id);
      if (inner) return inner;
    }
  }
  return null;
}

export function findFolder(nodes: SidebarLayoutNode[], id: string): FolderNode | null {
  const found = findLayoutNode(nodes, id);
  return found && found.node.type === 'folder' ? found.node : null;
}

/** The connection ids of the nodes and all their descendants, in tree order. */
export function layoutConnectionIds(nodes: SidebarLayoutNode[]): string[] {
  const ids: string[] = [];
  for (const node of nodes) {
    if (node.type === 'connection') ids.push(node.id);
    else ids.push(...layoutConnectionIds(node.children));
  }
  return ids;
}

/** False for a missing node or target folder, and for a folder moved into itself or its own descendants. */
export function canMove(nodes: SidebarLayoutNode[], nodeId: string, place: LayoutPlace): boolean {
  const found = findLayoutNode(nodes, nodeId);
  if (!found) return false;
  if (place.parentId === null) return true;
  if (!findFolder(nodes, place.parentId)) return false;
  if (found.node.type === 'folder') {
    if (place.parentId === found.node.id) return false;
    if (findLayoutNode(found.node.children, place.parentId)) return false;
  }
  return true;
}

function mapFolders(nodes: SidebarLayoutNode[], fn: (folder: FolderNode) => FolderNode): SidebarLayoutNode[] {
  return nodes.map((node) => (node.type === 'folder' ? fn({ ...node, children: mapFolders(node.children, fn) }) : node));
}

function removeNode(nodes: SidebarLayoutNode[], id: string): SidebarLayoutNode[] {
  return nodes
    .filter((node) => node.id !== id)
    .map((node) => (node.type === 'folder' ? { ...node, children: removeNode(node.children, id) } : node));
}

function expand(folder: FolderNode): FolderNode {
  const next = { ...folder };
  delete next.collapsed;
  return next;
}

function insertAt(
  nodes: SidebarLayoutNode[],
  parentId: string | null,
  index: number,
  node: SidebarLayoutNode,
  open: boolean,
): SidebarLayoutNode[] {
  const place = (list: SidebarLayoutNode[]) => {
    const at = Math.min(Math.max(index, 0), list.length);
    return [...list.slice(0, at), node, ...list.slice(at)];
  };
  if (parentId === null) return place(nodes);
  return mapFolders(nodes, (folder) => {
    if (folder.id !== parentId) return folder;
    const placed = { ...folder, children: place(folder.children) };
    return open ? expand(placed) : placed;
  });
}

/** The layout after a move, or the same list when the move is not allowed. */
export function moveNode(nodes: SidebarLayoutNode[], nodeId: string, place: LayoutPlace): SidebarLayoutNode[] {
  if (!canMove(nodes, nodeId, place)) return nodes;
  const found = findLayoutNode(nodes, nodeId)!;
  let index = place.index;
  if (found.parentId === place.parentId && found.index < index) index -= 1;
  return insertAt(removeNode(nodes, nodeId), place.parentId, index, found.node, true);
}

/** Every folder depth-first in layout order, labelled by the names along its path. */
export function folderChoices(nodes: SidebarLayoutNode[], prefix: string[] = []): { id: string; label: string }[] {
  const out: { id: string; label: string }[] = [];
  for (const node of nodes) {
    if (node.type !== 'folder') continue;
    const path = [...prefix, node.name];
    out.push({ id: node.id, label: path.join(' / ') });
    out.push(...folderChoices(node.children, path));
  }
  return out;
}

// ---- Reading and saving ----

let pendingRead: Promise<void> | null = null;
/** Saving starts only after a successful read, so a failed read never overwrites the stored folders. */
let readSucceeded = false;
let saving = false;
let queued: SidebarLayout | null = null;

/** Clears the module's read and save state (tests). */
export function resetSidebarLayoutStore(): void {
  pendingRead = null;
  readSucceeded = false;
  saving = false;
  queued = null;
  sidebarLayoutStore.setState({ root: [], loaded: false, renamingId: null, error: null }, true);
}

async function drainSaves(): Promise<void> {
  if (saving) return;
  saving = true;
  try {
    while (queued) {
      const layout = queued;
      queued = null;
      try {
        await ipcClient.saveSidebarLayout(layout);
        set({ error: null });
      } catch (err) {
        set({ error: `Couldn't save the sidebar layout: ${String(err)}` });
      }
    }
  } finally {
    saving = false;
  }
}

/**
 * Puts a changed layout in place and writes it. Saves run one at a time; a change
 * made while one runs is written after it (only the newest document), so the
 * stored file always ends with the latest layout.
 */
function commit(root: SidebarLayoutNode[]): Promise<void> {
  set({ root });
  if (!readSucceeded) return Promise.resolve();
  queued = { version: 1, root };
  return drainSaves();
}

export function loadSidebarLayout(): Promise<void> {
  if (!pendingRead) {
    pendingRead = (async () => {
      try {
        const answer = await ipcClient.getSidebarLayout();
        readSucceeded = true;
        set({ root: readLayout(answer), loaded: true, error: null });
      } catch (err) {
        set({ loaded: true, error: `Couldn't load the sidebar layout: ${String(err)}` });
      }
    })();
  }
  return pendingRead;
}

export function syncLayout(ids: string[]): Promise<void> {
  if (!get().loaded) return Promise.resolve();
  const merged = mergeLayout(get().root, ids);
  if (JSON.stringify(merged) === JSON.stringify(get().root)) return Promise.resolve();
  return commit(merged);
}

export function createFolder(parentId: string | null): Promise<void> {
  const id = crypto.randomUUID();
  const folder: FolderNode = { type: 'folder', id, name: 'New folder', children: [] };
  const done = commit(insertAt(get().root, parentId, 0, folder, true));
  set({ renamingId: id });
  return done;
}

export function startRename(id: string | null): void {
  set({ renamingId: id });
}

export function renameFolder(id: string, text: string): Promise<void> {
  set({ renamingId: null });
  const name = text.trim();
  const folder = findFolder(get().root, id);
  if (!folder || name === '' || name === folder.name) return Promise.resolve();
  return commit(mapFolders(get().root, (f) => (f.id === id ? { ...f, name } : f)));
}

export function deleteFolder(id: string): Promise<void> {
  const folder = findFolder(get().root, id);
  if (!folder || layoutConnectionIds(folder.children).length > 0) return Promise.resolve();
  return commit(removeNode(get().root, id));
}

export function toggleFolder(id: string): Promise<void> {
  if (!findFolder(get().root, id)) return Promise.resolve();
  return commit(
    mapFolders(get().root, (f) => {
      if (f.id !== id) return f;
      return f.collapsed ? expand(f) : { ...f, collapsed: true };
    }),
  );
}

export function moveLayoutNode(nodeId: string, place: LayoutPlace): Promise<void> {
  if (!canMove(get().root, nodeId, place)) return Promise.resolve();
  return commit(moveNode(get().root, nodeId, place));
}
