// The Explorer's context menus, one builder per kind of row. Menus are built
// afresh each time they open, from the state of that moment.

import type { MaintenanceAction } from '../../stores/admin/adminActions';
import { maintenanceActionsFor, maintenanceLabels } from '../../stores/admin/adminActions';
import type { MenuEntry } from '../ui/Menus';
import type { MenuFeatures } from './menuFeatures';

export type GenerateKind = 'select' | 'insert' | 'update' | 'delete' | 'ddl';

/** What the menus do; the Explorer's implementation is in explorerActions. */
export interface MenuActions {
  copy: (text: string) => void;
  // folders
  newFolderInside: () => void;
  renameFolder: () => void;
  disconnectAll: (ids: string[]) => void;
  deleteFolder: () => void;
  // connections
  connect: () => void;
  disconnect: () => void;
  openRoles: () => void;
  editConnection: () => void;
  deleteConnection: () => void;
  // databases
  openConsole: () => void;
  openActivity: () => void;
  openExtensions: () => void;
  openRunSqlFile: () => void;
  refreshDatabase: () => void;
  openBackup: () => void;
  openRestore: () => void;
  refreshExtensions: () => void;
  // schemas
  openConsoleInSchema: () => void;
  openDiagram: (focus: string | null) => void;
  refreshSchema: () => void;
  // objects
  openData: () => void;
  openStructure: () => void;
  openQuery: () => void;
  showDefinition: () => void;
  maintenance: (action: MaintenanceAction) => void;
  generate: (kind: GenerateKind) => void;
  importCsv: () => void;
  openScript: () => void;
}

export interface FolderFacts {
  /** Connections inside the folder at any depth. */
  connectionCount: number;
  /** Ids of those that have a live session. */
  connectedIds: string[];
}

export function folderMenu(f: FolderFacts, a: MenuActions): MenuEntry[] {
  const entries: MenuEntry[] = [
    { label: 'New folder inside', onSelect: a.newFolderInside },
    { label: 'Rename folder', onSelect: a.renameFolder },
  ];
  const n = f.connectedIds.length;
  if (n > 0) {
    entries.push(
      { separator: true },
      { label: n === 1 ? 'Disconnect 1 connection' : `Disconnect all ${n} connections`, onSelect: () => a.disconnectAll(f.connectedIds) },
    );
  }
  entries.push(
    { separator: true },
    f.connectionCount > 0
      ? { label: 'Delete folder (move its connections out first)', danger: true, disabled: true, onSelect: a.deleteFolder }
      : { label: 'Delete folder', danger: true, onSelect: a.deleteFolder },
  );
  return entries;
}

export function connectionMenu(connected: boolean, a: MenuActions): MenuEntry[] {
  const entries: MenuEntry[] = [connected ? { label: 'Disconnect', onSelect: a.disconnect } : { label: 'Connect', onSelect: a.connect }];
  if (connected) entries.push({ label: 'Roles…', onSelect: a.openRoles });
  entries.push(
    { label: 'Edit connection...', onSelect: a.editConnection },
    { separator: true },
    { label: 'Delete connection...', danger: true, onSelect: a.deleteConnection },
  );
  return entries;
}

export function databaseMenu(database: string, connectionName: string, features: MenuFeatures, a: MenuActions): MenuEntry[] {
  const entries: MenuEntry[] = [
    { heading: `${database} on ${connectionName}` },
    { label: `Open SQL console on ${database}`, onSelect: a.openConsole },
    { label: 'Server activity', onSelect: a.openActivity },
    { label: 'Manage extensions…', onSelect: a.openExtensions },
  ];
  if (features.runSqlFile) entries.push({ label: 'Run SQL file...', onSelect: a.openRunSqlFile });
  entries.push({ label: 'Refresh', onSelect: a.refreshDatabase });
  const tools: MenuEntry[] = [];
  if (features.backup) tools.push({ label: 'Back up with pg_dump...', onSelect: a.openBackup });
  if (features.restore) tools.push({ label: 'Restore from a backup...', onSelect: a.openRestore });
  if (tools.length > 0) entries.push({ separator: true }, ...tools);
  entries.push({ separator: true }, { label: 'Copy name', onSelect: () => a.copy(database) });
  return entries;
}

export function schemaMenu(schema: string, features: MenuFeatures, a: MenuActions): MenuEntry[] {
  const entries: MenuEntry[] = [{ heading: schema }, { label: 'Open SQL console here', onSelect: a.openConsoleInSchema }];
  if (features.schemaDiagram) entries.push({ label: 'Schema diagram', onSelect: () => a.openDiagram(null) });
  entries.push({ label: 'Refresh', onSelect: a.refreshSchema }, { label: 'Copy name', onSelect: () => a.copy(schema) });
  return entries;
}

const generateLabels: Record<GenerateKind, string> = {
  select: 'SELECT with all columns',
  insert: 'INSERT template',
  update: 'UPDATE by primary key',
  delete: 'DELETE by primary key',
  ddl: "The table's DDL",
};

export function generateKindsFor(kind: string): GenerateKind[] {
  if (kind === 'r' || kind === 'p' || kind === 'f') return ['select', 'insert', 'update', 'delete', 'ddl'];
  if (kind === 'v' || kind === 'm') return ['select', 'ddl'];
  return [];
}

/** Tables, partitioned and foreign tables, views and materialized views. */
export function relationMenu(
  r: { schema: string; name: string; kind: string; readOnly: boolean },
  features: MenuFeatures,
  a: MenuActions,
): MenuEntry[] {
  const qualified = `${r.schema}.${r.name}`;
  const isTable = r.kind === 'r' || r.kind === 'p' || r.kind === 'f';
  const entries: MenuEntry[] = [
    { heading: qualified },
    { label: 'Open data', shortcut: 'Enter', onSelect: a.openData },
    { label: 'Structure', onSelect: a.openStructure },
    { label: 'Query in SQL', onSelect: a.openQuery },
    { label: 'Show DDL in a console', onSelect: a.showDefinition },
  ];
  if (isTable && features.schemaDiagram) entries.push({ label: 'Show in schema diagram', onSelect: () => a.openDiagram(r.name) });
  const actions = maintenanceActionsFor(r.kind);
  const kinds = generateKindsFor(r.kind);
  if (actions.length > 0 || kinds.length > 0) {
    entries.push({ separator: true });
    if (actions.length > 0) {
      entries.push({
        submenu: 'Maintenance',
        entries: actions.map((action) =>
          action === 'truncate'
            ? { label: maintenanceLabels[action], danger: true, disabled: r.readOnly, onSelect: () => a.maintenance(action) }
            : { label: maintenanceLabels[action], onSelect: () => a.maintenance(action) },
        ),
      });
    }
    if (kinds.length > 0) {
      entries.push({ submenu: 'Generate SQL', entries: kinds.map((k) => ({ label: generateLabels[k], onSelect: () => a.generate(k) })) });
    }
  }
  if ((r.kind === 'r' || r.kind === 'p') && features.importCsv) {
    entries.push({ label: 'Import CSV...', disabled: r.readOnly, onSelect: a.importCsv });
  }
  entries.push(
    { separator: true },
    { label: 'Copy name', onSelect: () => a.copy(r.name) },
    { label: 'Copy qualified name', onSelect: () => a.copy(qualified) },
  );
  return entries;
}

export function sequenceMenu(schema: string, name: string, a: MenuActions): MenuEntry[] {
  const qualified = `${schema}.${name}`;
  return [
    { heading: qualified },
    { label: 'Show definition', onSelect: a.showDefinition },
    { label: 'Copy name', onSelect: () => a.copy(name) },
    { label: 'Copy qualified name', onSelect: () => a.copy(qualified) },
  ];
}

export function functionMenu(schema: string, name: string, args: string, a: MenuActions): MenuEntry[] {
  const signature = `${schema}.${name}(${args})`;
  return [
    { heading: signature },
    { label: 'Show definition', onSelect: a.showDefinition },
    { label: 'Copy name', onSelect: () => a.copy(name) },
    { label: 'Copy signature', onSelect: () => a.copy(signature) },
  ];
}

export function typeMenu(name: string, a: MenuActions): MenuEntry[] {
  return [
    { heading: name },
    { label: 'Show definition', onSelect: a.showDefinition },
    { label: 'Copy name', onSelect: () => a.copy(name) },
  ];
}

export function graphMenu(graph: string, a: MenuActions): MenuEntry[] {
  return [{ heading: graph }, { label: 'New Cypher query', onSelect: a.openScript }, { label: 'Copy name', onSelect: () => a.copy(graph) }];
}

export function labelMenu(graph: string, label: string, kind: 'v' | 'e', a: MenuActions): MenuEntry[] {
  return [
    { heading: `${graph}:${label}` },
    { label: kind === 'v' ? 'Match nodes' : 'Match edges', onSelect: a.openScript },
    { label: 'Copy name', onSelect: () => a.copy(label) },
  ];
}

export function propertyGraphMenu(schema: string, name: string, a: MenuActions): MenuEntry[] {
  const qualified = `${schema}.${name}`;
  return [
    { heading: qualified },
    { label: 'Query with GRAPH_TABLE', onSelect: a.openScript },
    { label: 'Copy qualified name', onSelect: () => a.copy(qualified) },
  ];
}

export function extensionsFolderMenu(database: string, a: MenuActions): MenuEntry[] {
  return [
    { heading: `Extensions of ${database}` },
    { label: 'Manage extensions…', onSelect: a.openExtensions },
    { label: 'Refresh', onSelect: a.refreshExtensions },
  ];
}

export function extensionMenu(name: string, a: MenuActions): MenuEntry[] {
  return [
    { heading: name },
    { label: 'Manage extensions…', onSelect: a.openExtensions },
    { label: 'Copy name', onSelect: () => a.copy(name) },
  ];
}
