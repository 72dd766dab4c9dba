// Pure rules of the Explorer tree: search, status labels, drop places and the
// window of rows of a long object group.

import type { SchemaObjects } from '../../lib/types';
import type { ObjectGroupId, SchemaNode } from '../../stores/explorer/explorerStore';
import { canMove, findFolder, findLayoutNode, type LayoutPlace, type SidebarLayoutNode } from '../../stores/layout/sidebarLayoutStore';

export const TREE_ROW_HEIGHT = 24;
/** Groups with more items than this create only the rows near the view. */
export const WINDOWED_GROUP_MIN = 100;
const WINDOW_MARGIN = 12;

/** The object groups of a schema in display order. */
export const objectGroups: { id: ObjectGroupId; label: string }[] = [
  { id: 'tables', label: 'Tables' },
  { id: 'views', label: 'Views' },
  { id: 'materializedViews', label: 'Materialized views' },
  { id: 'functions', label: 'Functions' },
  { id: 'sequences', label: 'Sequences' },
  { id: 'types', label: 'Types' },
];

/** The search text as the tree compares it: trimmed and lower-cased. */
export function searchNeedle(text: string): string {
  return text.trim().toLowerCase();
}

export function nameMatches(name: string, needle: string): boolean {
  return name.toLowerCase().includes(needle);
}

export function objectsMatch(objects: SchemaObjects | null | undefined, needle: string): boolean {
  if (!objects) return false;
  return objectGroups.some((g) => objects[g.id].some((o) => nameMatches(o.name, needle)));
}

export interface SearchFirst {
  connectionId: string;
  database: string;
  schema: string;
  table: string;
  kind: string;
}

export interface TreeSearchResult {
  connectionIds: Set<string>;
  first: SearchFirst | null;
}

/** Which connections hold a loaded object matching the text, and the first matching relation. */
export function treeSearchMatches(text: string, schemas: Record<string, SchemaNode>): TreeSearchResult | null {
  const needle = searchNeedle(text);
  if (needle === '') return null;
  const connectionIds = new Set<string>();
  let first: SearchFirst | null = null;
  for (const [key, node] of Object.entries(schemas)) {
    const objects = node.objects;
    if (!objects || !objectsMatch(objects, needle)) continue;
    const [connectionId, database, ...rest] = key.split('/');
    connectionIds.add(connectionId);
    if (first) continue;
    for (const list of [objects.tables, objects.views, objects.materializedViews]) {
      const hit = list.find((o) => nameMatches(o.name, needle));
      if (hit) {
        first = { connectionId, database, schema: rest.join('/'), table: hit.name, kind: hit.kind };
        break;
      }
    }
  }
  return connectionIds.size === 0 ? null : { connectionIds, first };
}

/** The layout narrowed by a search: matching connections, and the folders that still hold something. */
export function filterLayout(
  nodes: SidebarLayoutNode[],
  needle: string,
  matches: TreeSearchResult | null,
  profileNames: Map<string, string>,
): SidebarLayoutNode[] {
  const out: SidebarLayoutNode[] = [];
  for (const node of nodes) {
    if (node.type === 'folder') {
      const children = filterLayout(node.children, needle, matches, profileNames);
      if (children.length > 0) out.push({ ...node, children });
    } else {
      const name = profileNames.get(node.id);
      if (name === undefined) continue;
      if (matches?.connectionIds.has(node.id) || nameMatches(name, needle)) out.push(node);
    }
  }
  return out;
}

/** The short label of a failed connect. */
export function connectionErrorLabel(text: string): string {
  if (/no password is saved|saved password .* is missing|asks for a password/i.test(text)) return 'Needs password';
  if (/auth|credential|password|scram|unauthori[sz]ed|not authorized/i.test(text)) return 'Auth failed';
  if (/time[sd]?[\s_-]?out|server selection|deadline/i.test(text)) return 'Timed out';
  return 'Failed';
}

export type DropPosition = 'before' | 'after' | 'inside' | 'end';

export interface DropIndicator {
  nodeId: string | null;
  position: DropPosition;
}

/** The drop position over a row, from where the pointer stands within it (0 top .. 1 bottom). */
export function dropPositionOver(kind: 'folder' | 'connection', collapsed: boolean, fraction: number): DropPosition {
  if (kind === 'connection') return fraction < 0.5 ? 'before' : 'after';
  if (fraction < 0.25) return 'before';
  if (fraction > 0.75 && collapsed) return 'after';
  return 'inside';
}

/** The layout place an indicator stands for, or null when the move is not allowed there. */
export function dropPlace(root: SidebarLayoutNode[], draggedId: string, indicator: DropIndicator): LayoutPlace | null {
  let place: LayoutPlace | null = null;
  if (indicator.position === 'end') {
    place = { parentId: null, index: root.length };
  } else if (indicator.nodeId !== null) {
    if (indicator.position === 'inside') {
      const folder = findFolder(root, indicator.nodeId);
      if (folder) place = { parentId: folder.id, index: folder.children.length };
    } else {
      const target = findLayoutNode(root, indicator.nodeId);
      if (target) place = { parentId: target.parentId, index: target.index + (indicator.position === 'after' ? 1 : 0) };
    }
  }
  return place && canMove(root, draggedId, place) ? place : null;
}

export interface RowWindow {
  start: number;
  end: number;
  /** Heights of the empty blocks above and below the created rows. */
  before: number;
  after: number;
}

/**
 * The rows of a long group to create: those in view and twelve more on each side.
 * `offset` is how far the top of the group's list lies above the top of the scroll
 * container; `height` is the container's visible height.
 */
export function groupWindow(offset: number, height: number, count: number): RowWindow {
  const clamped = Math.min(Math.max(offset, 0), count * TREE_ROW_HEIGHT);
  const first = Math.floor(clamped / TREE_ROW_HEIGHT);
  const start = Math.max(0, first - WINDOW_MARGIN);
  const end = Math.min(count, first + Math.ceil(height / TREE_ROW_HEIGHT) + WINDOW_MARGIN);
  return { start, end, before: start * TREE_ROW_HEIGHT, after: Math.max(0, count - end) * TREE_ROW_HEIGHT };
}
