// What the Explorer's menu entries do, for one row of the tree.

import { toast } from 'sonner';
import { deleteSql, insertSql, openSqlInConsole, selectSql, sqlIdent, updateSql } from '../../lib/sqlGenerators';
import type { ConnectionRef } from '../../lib/types';
import type { GenerateKind, MenuActions } from '../../components/explorer/explorerMenus';
import { runMaintenanceAction } from '../admin/adminActions';
import { refreshDatabase, refreshSchema } from './explorerStore';
import { ipcClient } from '../ipc/ipcClient';
import { connect, profilesStore, refreshDatabases, sessionIdFor } from '../connections/profilesStore';
import { openActivity, openConsole, openDiagram, openTable, tableTabId } from '../tabs/tabsStore';
import { setScript } from '../consoles/consolesStore';
import { askDeleteProfile, askDisconnect, askDisconnectAll } from '../scripts/discardGuard';
import { confirmAction, openExtensions, openImportCsv, openRoles, openRunSqlFile, openToolDialog } from '../dialogs/dialogStores';
import { loadExtensionList } from './extensionListStore';
import { refreshGraphCatalog } from './graphStore';
import { createFolder, deleteFolder, startRename } from '../layout/sidebarLayoutStore';
import { setConnectionDialog, setMainTab, type MainView } from '../layout/uiStore';

/** Writes a name to the clipboard and says so. */
export async function copyName(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    toast.success(`Copied ${text}`);
  } catch (err) {
    toast.error("Couldn't copy the name", { description: String(err) });
  }
}

/** Reads an object's definition and opens it in a new console. */
export async function openDefinitionConsole(
  connection: ConnectionRef,
  sessionId: string,
  database: string,
  schema: string,
  name: string,
  kind: 'table' | 'sequence' | 'function' | 'type',
  functionOid: number | null = null,
): Promise<void> {
  try {
    const text = await ipcClient.objectDefinition(sessionId, database, schema, name, kind, functionOid);
    const id = openConsole(connection, database);
    setScript(id, text.endsWith('\n') ? text : `${text}\n`);
  } catch (err) {
    toast.error(`Couldn't read the definition of ${name}`, { description: String(err) });
  }
}

/** Opens a new console on the database holding a script; nothing runs. */
export function openScriptConsole(connection: ConnectionRef, database: string, script: string): void {
  setScript(openConsole(connection, database), script);
}

/** The search_path statement of "Open SQL console here", the schema written as an identifier. */
export function schemaConsoleScript(schema: string): string {
  return `SET search_path TO ${sqlIdent(schema)}, public;\n\n`;
}

async function generateSql(
  connection: ConnectionRef,
  sessionId: string,
  database: string,
  schema: string,
  table: string,
  kind: GenerateKind,
): Promise<void> {
  try {
    const info = await ipcClient.describeTable(sessionId, database, schema, table);
    const text = { select: selectSql, insert: insertSql, update: updateSql, delete: deleteSql, ddl: () => info.ddl }[kind](info);
    openSqlInConsole(connection, database, text);
  } catch (err) {
    toast.error(`Couldn't read ${schema}.${table}`, { description: String(err) });
  }
}

export interface RowTarget {
  connection: ConnectionRef;
  folderId?: string;
  database?: string;
  schema?: string;
  /** The object's name: relation, sequence, function or type. */
  name?: string;
  /** Relation kind, or the definition kind of sequences, functions and types. */
  kind?: string;
  definitionKind?: 'table' | 'sequence' | 'function' | 'type';
  functionOid?: number | null;
  /** The script of a graph row's console. */
  script?: string;
}

async function openTableView(t: RowTarget, view: MainView | null): Promise<void> {
  const sessionId = sessionIdFor(t.connection.id);
  if (!sessionId || !t.database || !t.schema || !t.name) return;
  await openTable(sessionId, t.connection, t.database, t.schema, t.name, t.kind ?? 'r');
  if (view) setMainTab(tableTabId(t.connection.id, t.database, t.schema, t.name), view);
}

/** The menu actions of one row; each reads the live session when it runs. */
export function explorerActions(t: RowTarget): MenuActions {
  const { connection } = t;
  const database = t.database ?? '';
  const schema = t.schema ?? '';
  const name = t.name ?? '';
  const session = () => sessionIdFor(connection.id);
  const withSession = (fn: (sessionId: string) => unknown) => () => {
    const sessionId = session();
    if (sessionId) void fn(sessionId);
  };
  const defaultDatabase = () => profilesStore.getState().sessions[connection.id]?.defaultDatabase ?? database;
  return {
    copy: (text) => void copyName(text),
    newFolderInside: () => void createFolder(t.folderId ?? null),
    renameFolder: () => startRename(t.folderId ?? null),
    disconnectAll: (ids) => void askDisconnectAll(ids),
    deleteFolder: () => t.folderId && void deleteFolder(t.folderId),
    connect: () => void connect(connection.id),
    disconnect: () => void askDisconnect(connection.id),
    openRoles: withSession((sessionId) => openRoles({ connection, sessionId, database: defaultDatabase() })),
    editConnection: () => setConnectionDialog({ mode: 'edit', id: connection.id }),
    deleteConnection: () =>
      void confirmAction({
        title: 'Delete connection',
        message: `Delete the connection "${connection.name}"? Its saved passwords are removed too.`,
        confirmLabel: 'Delete',
        danger: true,
      }).then((yes) => {
        if (yes) void askDeleteProfile(connection.id);
      }),
    openConsole: () => void openConsole(connection, database),
    openActivity: () => openActivity(connection, database),
    openExtensions: withSession((sessionId) => openExtensions({ connection, sessionId, database })),
    openRunSqlFile: () => openRunSqlFile(connection, database),
    refreshDatabase: withSession((sessionId) => {
      void refreshDatabase(connection.id, sessionId, database);
      void refreshGraphCatalog(connection.id, sessionId, database);
      void refreshDatabases(connection.id);
    }),
    openBackup: () => openToolDialog('backup', connection, database),
    openRestore: () => openToolDialog('restore', connection, database),
    refreshExtensions: withSession((sessionId) => loadExtensionList(connection.id, sessionId, database)),
    openConsoleInSchema: () => openScriptConsole(connection, database, schemaConsoleScript(schema)),
    openDiagram: (focus) => openDiagram(connection, database, schema, focus),
    refreshSchema: withSession((sessionId) => refreshSchema(connection.id, sessionId, database, schema)),
    openData: () => void openTableView(t, null),
    openStructure: () => void openTableView(t, 'structure'),
    openQuery: () => void openTableView(t, 'sql'),
    showDefinition: withSession((sessionId) =>
      openDefinitionConsole(connection, sessionId, database, schema, name, t.definitionKind ?? 'table', t.functionOid ?? null),
    ),
    maintenance: (action) =>
      withSession((sessionId) => runMaintenanceAction({ connection, sessionId, database, schema, table: name }, action))(),
    generate: (kind) => withSession((sessionId) => generateSql(connection, sessionId, database, schema, name, kind))(),
    importCsv: () => openImportCsv(connection, database, schema, name),
    openScript: () => openScriptConsole(connection, database, t.script ?? ''),
  };
}
