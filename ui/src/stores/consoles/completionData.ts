// What the SQL completion of a console draws on: the schemas the Explorer loaded,
// the graph catalog, and the columns of tables it asked for, fetched once per
// session, database and table and shared while the request runs (emptied after
// any statement that changed the schema).

import { indexSchemas, type CompletionData, type LoadedSchema, type SchemaIndex, type TableColumn } from '../../lib/sqlCompletion';
import { explorerStore, type ExplorerState } from '../explorer/explorerStore';
import { graphClient } from '../ipc/graphClient';
import { ipcClient } from '../ipc/ipcClient';
import { graphNode, graphStore, labelPropertyKeyMemo, labelPropertyKeys } from '../explorer/graphStore';

const columnCache = new Map<string, Promise<TableColumn[]>>();

export function columnCacheKey(sessionId: string, database: string, schema: string, table: string): string {
  return `${sessionId}/${database}/${schema}.${table}`;
}

/** A table's columns; a failed request is forgotten and gives none, so the next ask tries again. */
export function tableColumns(sessionId: string, database: string, schema: string, table: string): Promise<TableColumn[]> {
  const key = columnCacheKey(sessionId, database, schema, table);
  const known = columnCache.get(key);
  if (known) return known;
  const pending: Promise<TableColumn[]> = ipcClient.describeTable(sessionId, database, schema, table).then(
    (info) => info.columns.map((c) => ({ name: c.name, typeName: c.typeName, comment: c.comment })),
    () => {
      if (columnCache.get(key) === pending) columnCache.delete(key);
      return [];
    },
  );
  columnCache.set(key, pending);
  return pending;
}

export function clearColumnCache(): void {
  columnCache.clear();
}

// ---- What a console's completion can draw on ----

export interface CompletionContext {
  sessionId: string;
  connectionId: string;
  database: string;
}

let indexed: { schemas: ExplorerState['schemas']; prefix: string; index: SchemaIndex } | null = null;

/** The schemas the Explorer has loaded for one database, indexed once per change of the Explorer. */
function loadedSchemas(connectionId: string, database: string): SchemaIndex {
  const schemas = explorerStore.getState().schemas;
  const prefix = `${connectionId}/${database}/`;
  if (indexed && indexed.schemas === schemas && indexed.prefix === prefix) return indexed.index;
  const list: LoadedSchema[] = [];
  for (const [key, node] of Object.entries(schemas)) {
    if (key.startsWith(prefix) && node.loaded && node.objects) list.push({ name: key.slice(prefix.length), objects: node.objects });
  }
  const index = indexSchemas(list);
  indexed = { schemas, prefix, index };
  return index;
}

export function completionDataFor(context: CompletionContext | null): CompletionData | null {
  if (!context) return null;
  const { sessionId, connectionId, database } = context;
  return {
    schemas: loadedSchemas(connectionId, database),
    catalog: graphNode(graphStore.getState(), `${connectionId}/${database}`).catalog,
    columns: (schema, table) => tableColumns(sessionId, database, schema, table),
    propertyKeys: (graph, label, edge) =>
      labelPropertyKeys(labelPropertyKeyMemo(sessionId, database, graph, edge ? 'e' : 'v', label), () =>
        graphClient.graphLabelProperties(sessionId, database, graph, label),
      ),
  };
}
