// The Explorer's tree state. Its branches grow with the Explorer; the frame only
// needs the two calls that connecting and disconnecting make.

import { create } from 'zustand';

export interface ExplorerState {
  /** Per database key ("{connectionId}/{database}"): opened, refreshed or prefetched nodes. */
  databases: Record<string, unknown>;
}

export const explorerStore = create<ExplorerState>(() => ({ databases: {} }));

export function databaseKey(connectionId: string, database: string): string {
  return `${connectionId}/${database}`;
}

export function schemaKey(connectionId: string, database: string, schema: string): string {
  return `${databaseKey(connectionId, database)}/${schema}`;
}

/** Opens the connection's default branch once it is connected (filled in with the Explorer). */
export async function openDefaultBranch(connectionId: string): Promise<void> {
  void connectionId;
}

/** Drops every node under a connection. */
export function forgetConnection(connectionId: string): void {
  const prefix = `${connectionId}/`;
  const databases = Object.fromEntries(
    Object.entries(explorerStore.getState().databases).filter(([key]) => !key.startsWith(prefix)),
  );
  explorerStore.setState({ databases });
}
