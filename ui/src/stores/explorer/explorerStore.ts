// The Explorer's catalog tree under each live connection, loaded on demand: a
// database's schemas when its node first opens, a schema's objects when its node
// first opens, and the objects of the first user schemas fetched ahead.

import { create } from 'zustand';
import type { SchemaInfo, SchemaObjects } from '../../lib/types';
import { ipcClient } from '../ipc/ipcClient';

export interface DatabaseNode {
  expanded: boolean;
  loading: boolean;
  loaded: boolean;
  error: string | null;
  schemas: SchemaInfo[];
}

export interface SchemaNode {
  expanded: boolean;
  loading: boolean;
  loaded: boolean;
  error: string | null;
  objects: SchemaObjects | null;
}

export interface ExplorerState {
  /** Per database key: nodes that were opened, refreshed or prefetched. */
  databases: Record<string, DatabaseNode>;
  /** Per schema key: schemas whose objects were requested. */
  schemas: Record<string, SchemaNode>;
  /** Group open states the user has toggled. */
  groups: Record<string, boolean>;
}

export type ObjectGroupId = keyof SchemaObjects;

/** How many user schemas of a freshly listed database get their objects fetched ahead. */
export const schemaPrefetchLimit = 60;
/** How many object requests one prefetch keeps in flight. */
export const schemaPrefetchWorkers = 3;

export const explorerStore = create<ExplorerState>(() => ({ databases: {}, schemas: {}, groups: {} }));

const get = () => explorerStore.getState();

export const EMPTY_DATABASE_NODE: DatabaseNode = { expanded: false, loading: false, loaded: false, error: null, schemas: [] };
export const EMPTY_SCHEMA_NODE: SchemaNode = { expanded: false, loading: false, loaded: false, error: null, objects: null };

export function databaseKey(connectionId: string, database: string): string {
  return `${connectionId}/${database}`;
}

export function schemaKey(connectionId: string, database: string, schema: string): string {
  return `${databaseKey(connectionId, database)}/${schema}`;
}

export function groupKey(connectionId: string, database: string, schema: string, group: ObjectGroupId): string {
  return `${schemaKey(connectionId, database, schema)}#${group}`;
}

/** A schema shows its Tables group open and the other groups closed until the user toggles them. */
export function isGroupOpen(groups: Record<string, boolean>, key: string): boolean {
  return groups[key] ?? key.endsWith('#tables');
}

export function databaseNode(state: ExplorerState, key: string): DatabaseNode {
  return state.databases[key] ?? EMPTY_DATABASE_NODE;
}

export function schemaNode(state: ExplorerState, key: string): SchemaNode {
  return state.schemas[key] ?? EMPTY_SCHEMA_NODE;
}

function putDatabase(key: string, patch: Partial<DatabaseNode>, create: boolean): void {
  const current = get().databases[key];
  if (!current && !create) return;
  explorerStore.setState({ databases: { ...get().databases, [key]: { ...(current ?? EMPTY_DATABASE_NODE), ...patch } } });
}

function putSchema(key: string, patch: Partial<SchemaNode>, create: boolean): void {
  const current = get().schemas[key];
  if (!current && !create) return;
  explorerStore.setState({ schemas: { ...get().schemas, [key]: { ...(current ?? EMPTY_SCHEMA_NODE), ...patch } } });
}

async function loadSchemaList(connectionId: string, sessionId: string, database: string): Promise<SchemaInfo[] | null> {
  const key = databaseKey(connectionId, database);
  putDatabase(key, { loading: true, error: null }, true);
  let answer: SchemaInfo[];
  try {
    answer = await ipcClient.listSchemas(sessionId, database);
  } catch (err) {
    putDatabase(key, { error: String(err), loading: false }, false);
    return null;
  }
  putDatabase(key, { schemas: answer, loaded: true, loading: false }, false);
  void prefetchSchemas(connectionId, sessionId, database, answer);
  return answer;
}

async function loadSchemaObjects(connectionId: string, sessionId: string, database: string, schema: string): Promise<void> {
  const key = schemaKey(connectionId, database, schema);
  putSchema(key, { loading: true, error: null }, true);
  try {
    const objects = await ipcClient.listSchemaObjects(sessionId, database, schema);
    putSchema(key, { objects, loaded: true, loading: false }, false);
  } catch (err) {
    putSchema(key, { error: String(err), loading: false }, false);
  }
}

function busyOrLoaded(node: SchemaNode | undefined): boolean {
  return !!node && (node.loaded || node.loading);
}

/**
 * Fetches the objects of the first user schemas of a listed database with a few
 * workers, so that search finds their tables and opening them is instant.
 * Expands nothing. Stops once the database's entry is gone (disconnected).
 */
export async function prefetchSchemas(connectionId: string, sessionId: string, database: string, schemas: SchemaInfo[]): Promise<void> {
  const dbKey = databaseKey(connectionId, database);
  const queue = schemas
    .filter((s) => !s.system)
    .slice(0, schemaPrefetchLimit)
    .map((s) => s.name)
    .filter((name) => !busyOrLoaded(get().schemas[schemaKey(connectionId, database, name)]));
  const worker = async () => {
    while (queue.length > 0) {
      if (!get().databases[dbKey]) return;
      const name = queue.shift() as string;
      // The user may have opened it meanwhile.
      if (busyOrLoaded(get().schemas[schemaKey(connectionId, database, name)])) continue;
      await loadSchemaObjects(connectionId, sessionId, database, name);
    }
  };
  await Promise.all(Array.from({ length: schemaPrefetchWorkers }, () => worker()));
}

export async function toggleDatabase(connectionId: string, sessionId: string, database: string): Promise<void> {
  const key = databaseKey(connectionId, database);
  const node = databaseNode(get(), key);
  if (node.expanded) {
    putDatabase(key, { expanded: false }, false);
    return;
  }
  putDatabase(key, { expanded: true }, true);
  if (!node.loaded && !node.loading) await loadSchemaList(connectionId, sessionId, database);
}

export async function toggleSchema(connectionId: string, sessionId: string, database: string, schema: string): Promise<void> {
  const key = schemaKey(connectionId, database, schema);
  const node = schemaNode(get(), key);
  if (node.expanded) {
    putSchema(key, { expanded: false }, false);
    return;
  }
  putSchema(key, { expanded: true }, true);
  if (!node.loaded && !node.loading) await loadSchemaObjects(connectionId, sessionId, database, schema);
}

export function toggleGroup(key: string): void {
  const groups = get().groups;
  explorerStore.setState({ groups: { ...groups, [key]: !isGroupOpen(groups, key) } });
}

export async function refreshDatabase(connectionId: string, sessionId: string, database: string): Promise<void> {
  await loadSchemaList(connectionId, sessionId, database);
}

export async function refreshSchema(connectionId: string, sessionId: string, database: string, schema: string): Promise<void> {
  if (!get().schemas[schemaKey(connectionId, database, schema)]) return;
  await loadSchemaObjects(connectionId, sessionId, database, schema);
}

/** Opens a fresh connection's database and its "public" (or first user) schema. */
export async function openDefault(connectionId: string, sessionId: string, database: string): Promise<void> {
  putDatabase(databaseKey(connectionId, database), { expanded: true }, true);
  const schemas = await loadSchemaList(connectionId, sessionId, database);
  if (!schemas) return;
  const chosen = schemas.find((s) => s.name === 'public') ?? schemas.find((s) => !s.system);
  if (!chosen) return;
  const key = schemaKey(connectionId, database, chosen.name);
  putSchema(key, { expanded: true }, true);
  if (!busyOrLoaded(get().schemas[key])) {
    await loadSchemaObjects(connectionId, sessionId, database, chosen.name);
  }
}

/** Drops every node under a connection. */
export function forgetConnection(connectionId: string): void {
  const prefix = `${connectionId}/`;
  const keep = <V>(map: Record<string, V>) => Object.fromEntries(Object.entries(map).filter(([key]) => !key.startsWith(prefix)));
  const s = get();
  explorerStore.setState({ databases: keep(s.databases), schemas: keep(s.schemas), groups: keep(s.groups) });
}
