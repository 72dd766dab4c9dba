// Graph catalogs per database node, read by the Explorer's Graphs folders.

import { create } from 'zustand';
import type { GraphCatalog } from '../lib/types';

export interface GraphCatalogNode {
  loading: boolean;
  loaded: boolean;
  error: string | null;
  catalog: GraphCatalog | null;
}

export interface GraphState {
  nodes: Record<string, GraphCatalogNode>;
  open: Record<string, boolean>;
}

export const graphStore = create<GraphState>(() => ({ nodes: {}, open: {} }));

const EMPTY_NODE: GraphCatalogNode = { loading: false, loaded: false, error: null, catalog: null };

export function graphNode(s: GraphState, key: string): GraphCatalogNode {
  return s.nodes[key] ?? EMPTY_NODE;
}

export function isGraphKeyOpen(s: GraphState, key: string): boolean {
  return s.open[key] ?? key.endsWith('#graphs');
}
