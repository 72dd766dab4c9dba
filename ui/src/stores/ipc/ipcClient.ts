// One method per backend command. Each sends the command's arguments as one JSON
// object whose keys are in the order the backend documents.

import type * as T from '../../lib/types';
import { invoke } from './invoke';

export const ipcClient = {
  listConnectionProfiles: () => invoke<T.ConnectionProfileSummary[]>('list_connection_profiles'),
  getConnectionProfile: (id: string) => invoke<T.ConnectionProfile>('get_connection_profile', { id }),
  saveConnectionProfile: (input: T.ConnectionProfileInput) => invoke<T.ConnectionProfileSummary>('save_connection_profile', { input }),
  deleteConnectionProfile: (id: string) => invoke<null>('delete_connection_profile', { id }),
  testConnection: (input: T.ConnectionProfileInput) => invoke<T.ConnectionTestResult>('test_connection', { input }),
  connect: (id: string) => invoke<T.SessionInfo>('connect', { id }),
  disconnect: (sessionId: string) => invoke<null>('disconnect', { sessionId }),
  secretBackendInfo: () => invoke<T.SecretBackendInfo>('secret_backend_info'),
  openLogDir: () => invoke<string>('open_log_dir'),
  exportConnections: (destPath: string, includeSecrets: boolean) =>
    invoke<T.ConnectionsExportResult>('export_connections', { destPath, includeSecrets }),
  previewConnectionsImport: (srcPath: string) => invoke<T.ImportPreviewEntry[]>('preview_connections_import', { srcPath }),
  importConnections: (srcPath: string, selected: number[]) =>
    invoke<T.ConnectionsImportResult>('import_connections', { srcPath, selected }),
  listDatabases: (sessionId: string) => invoke<T.DatabaseInfo[]>('list_databases', { sessionId }),
  listSchemas: (sessionId: string, database: string) => invoke<T.SchemaInfo[]>('list_schemas', { sessionId, database }),
  listSchemaObjects: (sessionId: string, database: string, schema: string) =>
    invoke<T.SchemaObjects>('list_schema_objects', { sessionId, database, schema }),
  describeTable: (sessionId: string, database: string, schema: string, table: string) =>
    invoke<T.TableInfo>('describe_table', { sessionId, database, schema, table }),
  schemaDiagram: (sessionId: string, database: string, schema: string) =>
    invoke<T.SchemaDiagram>('schema_diagram', { sessionId, database, schema }),
  saveSvg: (path: string, contents: string) => invoke<null>('save_svg', { path, contents }),
  objectDefinition: (sessionId: string, database: string, schema: string, name: string, kind: string, functionOid: number | null = null) =>
    invoke<string>('object_definition', { sessionId, database, schema, name, kind, functionOid }),
  browseTable: (
    sessionId: string,
    database: string,
    schema: string,
    table: string,
    input: T.BrowseInput,
    executionId: string | null = null,
  ) => invoke<T.BrowsePage>('browse_table', { sessionId, database, schema, table, input, executionId }),
  countRows: (
    sessionId: string,
    database: string,
    schema: string,
    table: string,
    whereClause: string | null,
    executionId: string | null = null,
    // A condition the user has not written (the Assistant's dry run): counted read-only, under a time
    // limit, on a connection of its own.
    dryRun = false,
  ) => invoke<number>('count_rows', { sessionId, database, schema, table, whereClause, executionId, dryRun }),
  runSql: (
    sessionId: string,
    database: string,
    tabId: string,
    sql: string,
    caret: number | null,
    rowLimit: number | null,
    executionId: string | null,
  ) => invoke<T.RunSqlResult>('run_sql', { sessionId, database, tabId, sql, caret, rowLimit, executionId }),
  releaseTab: (sessionId: string, tabId: string) => invoke<null>('release_tab', { sessionId, tabId }),
  applyEdits: (sessionId: string, database: string, schema: string, table: string, tabId: string, edits: T.RowEdit[]) =>
    invoke<T.ApplyEditsResult>('apply_edits', { sessionId, database, schema, table, tabId, edits }),
  explainSql: (sessionId: string, database: string, tabId: string, sql: string, analyze: boolean, executionId: string | null = null) =>
    invoke<T.ExplainResult>('explain_sql', { sessionId, database, tabId, sql, analyze, executionId }),
  cancelQuery: (executionId: string) => invoke<null>('cancel_query', { executionId }),
  exportQuery: (sessionId: string, database: string, sql: string, format: 'csv' | 'json', destPath: string, executionId: string | null) =>
    invoke<T.ExportResult>('export_query', { sessionId, database, sql, format, destPath, executionId }),
  exportRows: (columns: T.ResultColumn[], rows: T.Row[], format: 'csv' | 'json', destPath: string) =>
    invoke<T.ExportResult>('export_rows', { columns, rows, format, destPath }),
  getSidebarLayout: () => invoke<T.SidebarLayout | null>('get_sidebar_layout'),
  saveSidebarLayout: (layout: T.SidebarLayout) => invoke<null>('save_sidebar_layout', { layout }),
  suggestScriptPath: () => invoke<string>('suggest_script_path'),
  saveScript: (path: string | null, content: string) => invoke<T.SavedScriptEntry>('save_script', { path, content }),
  listSavedScripts: () => invoke<T.SavedScriptEntry[]>('list_saved_scripts'),
  readSavedScript: (path: string) => invoke<string>('read_saved_script', { path }),
  assistantDetect: () => invoke<T.AgentInfo[]>('assistant_detect'),
  assistantSetPolicy: (policy: T.AssistantPolicy) => invoke<null>('assistant_set_policy', { policy }),
  assistantStart: (input: T.AssistantStartInput) => invoke<T.AssistantStartResult>('assistant_start', { input }),
  assistantSend: (agentSessionId: string, text: string) => invoke<null>('assistant_send', { agentSessionId, text }),
  assistantStop: (agentSessionId: string) => invoke<null>('assistant_stop', { agentSessionId }),
  assistantClose: (agentSessionId: string) => invoke<null>('assistant_close', { agentSessionId }),
  assistantAnswer: (requestId: string, choice: 'once' | 'always' | 'deny') => invoke<null>('assistant_answer', { requestId, choice }),
  assistantWorkdir: () => invoke<string>('assistant_workdir'),
  pgToolsInfo: () => invoke<T.PgToolsInfo>('pg_tools_info'),
  backupFormat: (path: string) => invoke<'custom' | 'plain' | 'tar' | 'directory'>('backup_format', { path }),
  dumpDatabase: (sessionId: string, database: string, options: T.DumpOptions, destPath: string, executionId: string) =>
    invoke<T.DumpResult>('dump_database', { sessionId, database, options, destPath, executionId }),
  restoreDatabase: (sessionId: string, database: string, sourcePath: string, options: T.RestoreOptions, executionId: string) =>
    invoke<T.RestoreResult>('restore_database', { sessionId, database, sourcePath, options, executionId }),
  sqlFileInfo: (path: string) => invoke<T.SqlFileInfo>('sql_file_info', { path }),
  runSqlFile: (sessionId: string, database: string, path: string, options: T.ScriptOptions, executionId: string) =>
    invoke<T.ScriptRunSummary>('run_sql_file', { sessionId, database, path, options, executionId }),
  previewCsv: (path: string, options: T.CsvOptions) => invoke<T.CsvPreview>('preview_csv', { path, options }),
  importCsv: (
    sessionId: string,
    database: string,
    schema: string,
    table: string,
    path: string,
    mapping: (string | null)[],
    options: T.CsvOptions,
    executionId: string,
  ) => invoke<T.CsvImportResult>('import_csv', { sessionId, database, schema, table, path, mapping, options, executionId }),
};
