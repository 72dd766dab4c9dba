// One method per backend command. Each sends the command's arguments as one JSON
// object whose keys are in the order the backend documents.

import { bridge } from '../../lib/bridge';
import type * as T from '../../lib/types';

function call<R>(command: string, args: Record<string, unknown> = {}): Promise<R> {
  return bridge().invoke(command, args) as Promise<R>;
}

/** A new execution id for a cancellable or progress-reporting run; never reused. */
export function newExecutionId(): string {
  return crypto.randomUUID();
}

/** The exact failure text of a cancelled run. */
export const CANCELLED = 'cancelled';

export function isCancelled(err: unknown): boolean {
  return String(err) === CANCELLED;
}

export const ipcClient = {
  listConnectionProfiles: () => call<T.ConnectionProfileSummary[]>('list_connection_profiles'),
  getConnectionProfile: (id: string) => call<T.ConnectionProfile>('get_connection_profile', { id }),
  saveConnectionProfile: (input: T.ConnectionProfileInput) =>
    call<T.ConnectionProfileSummary>('save_connection_profile', { input }),
  deleteConnectionProfile: (id: string) => call<null>('delete_connection_profile', { id }),
  testConnection: (input: T.ConnectionProfileInput) => call<T.ConnectionTestResult>('test_connection', { input }),
  connect: (id: string) => call<T.SessionInfo>('connect', { id }),
  disconnect: (sessionId: string) => call<null>('disconnect', { sessionId }),
  secretBackendInfo: () => call<T.SecretBackendInfo>('secret_backend_info'),
  openLogDir: () => call<string>('open_log_dir'),
  exportConnections: (destPath: string, includeSecrets: boolean) =>
    call<T.ConnectionsExportResult>('export_connections', { destPath, includeSecrets }),
  previewConnectionsImport: (srcPath: string) =>
    call<T.ImportPreviewEntry[]>('preview_connections_import', { srcPath }),
  importConnections: (srcPath: string, selected: number[]) =>
    call<T.ConnectionsImportResult>('import_connections', { srcPath, selected }),
  listDatabases: (sessionId: string) => call<T.DatabaseInfo[]>('list_databases', { sessionId }),
  listSchemas: (sessionId: string, database: string) =>
    call<T.SchemaInfo[]>('list_schemas', { sessionId, database }),
  listSchemaObjects: (sessionId: string, database: string, schema: string) =>
    call<T.SchemaObjects>('list_schema_objects', { sessionId, database, schema }),
  describeTable: (sessionId: string, database: string, schema: string, table: string) =>
    call<T.TableInfo>('describe_table', { sessionId, database, schema, table }),
  schemaDiagram: (sessionId: string, database: string, schema: string) =>
    call<T.SchemaDiagram>('schema_diagram', { sessionId, database, schema }),
  saveSvg: (path: string, contents: string) => call<null>('save_svg', { path, contents }),
  objectDefinition: (
    sessionId: string,
    database: string,
    schema: string,
    name: string,
    kind: string,
    functionOid: number | null = null,
  ) => call<string>('object_definition', { sessionId, database, schema, name, kind, functionOid }),
  browseTable: (
    sessionId: string,
    database: string,
    schema: string,
    table: string,
    input: T.BrowseInput,
    executionId: string | null = null,
  ) => call<T.BrowsePage>('browse_table', { sessionId, database, schema, table, input, executionId }),
  countRows: (
    sessionId: string,
    database: string,
    schema: string,
    table: string,
    whereClause: string | null,
    executionId: string | null = null,
  ) => call<number>('count_rows', { sessionId, database, schema, table, whereClause, executionId }),
  runSql: (
    sessionId: string,
    database: string,
    tabId: string,
    sql: string,
    caret: number | null,
    rowLimit: number | null,
    executionId: string | null,
  ) => call<T.RunSqlResult>('run_sql', { sessionId, database, tabId, sql, caret, rowLimit, executionId }),
  releaseTab: (sessionId: string, tabId: string) => call<null>('release_tab', { sessionId, tabId }),
  applyEdits: (sessionId: string, database: string, schema: string, table: string, tabId: string, edits: T.RowEdit[]) =>
    call<T.ApplyEditsResult>('apply_edits', { sessionId, database, schema, table, tabId, edits }),
  explainSql: (
    sessionId: string,
    database: string,
    tabId: string,
    sql: string,
    analyze: boolean,
    executionId: string | null = null,
  ) => call<T.ExplainResult>('explain_sql', { sessionId, database, tabId, sql, analyze, executionId }),
  cancelQuery: (executionId: string) => call<null>('cancel_query', { executionId }),
  exportQuery: (
    sessionId: string,
    database: string,
    sql: string,
    format: 'csv' | 'json',
    destPath: string,
    executionId: string | null,
  ) => call<T.ExportResult>('export_query', { sessionId, database, sql, format, destPath, executionId }),
  exportRows: (columns: T.ResultColumn[], rows: T.Row[], format: 'csv' | 'json', destPath: string) =>
    call<T.ExportResult>('export_rows', { columns, rows, format, destPath }),
  getSidebarLayout: () => call<T.SidebarLayout | null>('get_sidebar_layout'),
  saveSidebarLayout: (layout: T.SidebarLayout) => call<null>('save_sidebar_layout', { layout }),
  suggestScriptPath: () => call<string>('suggest_script_path'),
  saveScript: (path: string | null, content: string) => call<T.SavedScriptEntry>('save_script', { path, content }),
  listSavedScripts: () => call<T.SavedScriptEntry[]>('list_saved_scripts'),
  readSavedScript: (path: string) => call<string>('read_saved_script', { path }),
  assistantDetect: () => call<T.AgentInfo[]>('assistant_detect'),
  assistantSetPolicy: (policy: T.AssistantPolicy) => call<null>('assistant_set_policy', { policy }),
  assistantStart: (input: T.AssistantStartInput) => call<T.AssistantStartResult>('assistant_start', { input }),
  assistantSend: (agentSessionId: string, text: string) => call<null>('assistant_send', { agentSessionId, text }),
  assistantStop: (agentSessionId: string) => call<null>('assistant_stop', { agentSessionId }),
  assistantClose: (agentSessionId: string) => call<null>('assistant_close', { agentSessionId }),
  assistantAnswer: (requestId: string, choice: 'once' | 'always' | 'deny') =>
    call<null>('assistant_answer', { requestId, choice }),
  assistantWorkdir: () => call<string>('assistant_workdir'),
  pgToolsInfo: () => call<T.PgToolsInfo>('pg_tools_info'),
  backupFormat: (path: string) => call<'custom' | 'plain' | 'tar' | 'directory'>('backup_format', { path }),
  dumpDatabase: (sessionId: string, database: string, options: T.DumpOptions, destPath: string, executionId: string) =>
    call<T.DumpResult>('dump_database', { sessionId, database, options, destPath, executionId }),
  restoreDatabase: (
    sessionId: string,
    database: string,
    sourcePath: string,
    options: T.RestoreOptions,
    executionId: string,
  ) => call<T.RestoreResult>('restore_database', { sessionId, database, sourcePath, options, executionId }),
  sqlFileInfo: (path: string) => call<T.SqlFileInfo>('sql_file_info', { path }),
  runSqlFile: (sessionId: string, database: string, path: string, options: T.ScriptOptions, executionId: string) =>
    call<T.ScriptRunSummary>('run_sql_file', { sessionId, database, path, options, executionId }),
  previewCsv: (path: string, options: T.CsvOptions) => call<T.CsvPreview>('preview_csv', { path, options }),
  importCsv: (
    sessionId: string,
    database: string,
    schema: string,
    table: string,
    path: string,
    mapping: (string | null)[],
    options: T.CsvOptions,
    executionId: string,
  ) => call<T.CsvImportResult>('import_csv', { sessionId, database, schema, table, path, mapping, options, executionId }),
};

export const graphClient = {
  graphCatalog: (sessionId: string, database: string) => call<T.GraphCatalog>('graph_catalog', { sessionId, database }),
  graphLabelProperties: (sessionId: string, database: string, graph: string, label: string) =>
    call<string[]>('graph_label_properties', { sessionId, database, graph, label }),
};

/** Exposed for the administration client, which lives with the administration views. */
export const invokeCommand = call;
