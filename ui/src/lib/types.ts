// Records exchanged with the backend, as the page keeps them.

// ---- Connection profiles and sessions ----

export interface ConnectionProfileSummary {
  id: string;
  name: string;
  color: string | null;
  summary: string;
  database: string | null;
  readOnly: boolean;
}

export type ConnectionSource = { kind: 'manual'; host: string; port: number } | { kind: 'uri'; uri: string };

export interface TlsOptions {
  sslMode: string;
  caFile: string | null;
  certFile: string | null;
  keyFile: string | null;
}

export interface SshTunnelOptions {
  enabled: boolean;
  host: string;
  port: number;
  username: string;
  authMethod: 'password' | 'private_key' | 'agent';
  privateKeyPath: string | null;
  privateKeyHasPassphrase: boolean;
}

export interface ConnectionAdvancedOptions {
  appName: string | null;
  connectTimeoutMs: number | null;
  statementTimeoutMs: number | null;
  searchPath: string | null;
  poolerMode: boolean;
  readOnly: boolean;
  showSystemSchemas: boolean;
}

export interface ConnectionProfile {
  id: string;
  name: string;
  color: string | null;
  source: ConnectionSource;
  database: string | null;
  username: string | null;
  hasPassword: boolean;
  tls: TlsOptions;
  sshTunnel: SshTunnelOptions | null;
  advanced: ConnectionAdvancedOptions;
  createdAt: string;
  updatedAt: string;
}

export interface ConnectionProfileInput {
  id: string | null;
  name: string;
  color: string | null;
  source: ConnectionSource;
  database: string | null;
  username: string | null;
  password: string | null;
  tls: TlsOptions | null;
  sshTunnel: SshTunnelOptions | null;
  sshPassword: string | null;
  sshKeyPassphrase: string | null;
  advanced: ConnectionAdvancedOptions | null;
}

export interface ConnectionTestResult {
  success: boolean;
  message: string;
  serverVersion: string | null;
}

export interface SessionInfo {
  sessionId: string;
  serverVersion: string;
  database: string;
  readOnly: boolean;
  poolerMode: boolean;
  showSystemSchemas: boolean;
}

export interface SecretBackendInfo {
  backend: 'keyring' | 'encrypted_file';
  warning: string | null;
}

export interface ConnectionsExportResult {
  exported: number;
}

export interface ImportPreviewEntry {
  index: number;
  name: string;
  address: string | null;
  warning: string | null;
  error: string | null;
  exists: boolean;
}

export interface ConnectionsImportResult {
  imported: number;
  errors: string[];
  warnings: string[];
}

/** How a connection travels through the page (tabs, dialogs). */
export interface ConnectionRef {
  id: string;
  name: string;
  summary: string;
}

// ---- Catalog ----

export interface DatabaseInfo {
  name: string;
  sizeBytes: number | null;
  owner: string | null;
  encoding: string | null;
  comment: string | null;
}

export interface SchemaInfo {
  name: string;
  owner: string | null;
  system: boolean;
  comment: string | null;
}

export interface RelationEntry {
  name: string;
  kind: string;
  rowEstimate: number | null;
  comment: string | null;
}

export interface FunctionEntry {
  name: string;
  args: string;
  kind: string;
  returns: string | null;
  oid: number;
}

export interface TypeEntry {
  name: string;
  kind: string;
}

export interface SchemaObjects {
  tables: RelationEntry[];
  views: RelationEntry[];
  materializedViews: RelationEntry[];
  sequences: RelationEntry[];
  functions: FunctionEntry[];
  types: TypeEntry[];
}

export interface ColumnInfo {
  name: string;
  position: number;
  typeName: string;
  typeOid: number;
  category: string;
  nullable: boolean;
  default: string | null;
  identity: 'a' | 'd' | null;
  generated: string | null;
  comment: string | null;
  enumValues: string[] | null;
}

export interface ConstraintInfo {
  name: string;
  kind: string;
  definition: string;
  columns: string[] | null;
  refSchema: string | null;
  refTable: string | null;
  refColumns: string[] | null;
}

export interface IncomingKey {
  name: string;
  schema: string;
  table: string;
  columns: string[];
  refColumns: string[];
}

export interface IndexInfo {
  name: string;
  method: string;
  definition: string;
  unique: boolean;
  primary: boolean;
  sizeBytes: number | null;
  scans: number | null;
  columns: string[];
  constraint: string | null;
  valid: boolean;
  partial: boolean;
  predicate: string | null;
  expression: boolean;
  include: string[];
}

export interface TriggerInfo {
  name: string;
  definition: string;
  enabled: boolean;
  enabledState: string;
  timing: string;
  events: string[];
  level: 'row' | 'statement';
  function: string;
}

export interface TableStats {
  seqScans: number | null;
  idxScans: number | null;
  liveRows: number | null;
  deadRows: number | null;
  lastVacuum: string | null;
  lastAnalyze: string | null;
}

export interface TableInfo {
  schema: string;
  name: string;
  kind: string;
  rowEstimate: number | null;
  sizeBytes: number | null;
  comment: string | null;
  columns: ColumnInfo[];
  constraints: ConstraintInfo[];
  referencedBy: IncomingKey[];
  indexes: IndexInfo[];
  triggers: TriggerInfo[];
  viewDefinition: string | null;
  stats: TableStats | null;
  rowKey: string[];
  ddl: string;
}

export type { DiagramColumn, DiagramForeignKey, DiagramTable, SchemaDiagram } from './diagramLayout';

export interface GraphLabel {
  name: string;
  kind: 'v' | 'e';
  rowEstimate: number | null;
}

export interface GraphInfo {
  name: string;
  namespace: string;
  labels: GraphLabel[];
}

export interface PropertyGraphInfo {
  schema: string;
  name: string;
  elements: string[];
}

export interface GraphCatalog {
  age: boolean;
  vector: boolean;
  graphs: GraphInfo[];
  propertyGraphs: PropertyGraphInfo[];
}

// ---- SQL execution and row editing ----

export interface ResultColumn {
  name: string;
  typeOid: number;
  typeName: string;
}

export type Row = (string | null)[];

export interface Notice {
  severity: string;
  message: string;
  detail: string | null;
  hint: string | null;
}

export interface StatementError {
  message: string;
  code: string | null;
  detail: string | null;
  hint: string | null;
  position: number | null;
  severity: string | null;
}

export interface StatementResult {
  index: number;
  start: number;
  end: number;
  command: string;
  returnsRows: boolean;
  columns: ResultColumn[];
  rows: Row[];
  rowCount: number;
  truncated: boolean;
  elapsedMs: number;
  error: StatementError | null;
}

export type TransactionState = 'idle' | 'active' | 'failed' | 'unknown';

export interface RunSqlResult {
  results: StatementResult[];
  notices: Notice[];
  transaction: TransactionState;
  elapsedMs: number;
}

export interface ExplainResult {
  plan: unknown;
  analyzed: boolean;
  elapsedMs: number;
}

export interface BrowseInput {
  whereClause: string | null;
  orderBy: string | null;
  limit: number;
  offset: number;
}

export interface BrowsePage {
  columns: ResultColumn[];
  rows: Row[];
  hasMore: boolean;
  elapsedMs: number;
  notices: Notice[];
}

export interface CellValue {
  column: string;
  value: string | null;
  useDefault?: boolean;
}

export type RowEdit =
  | { kind: 'update'; key: CellValue[]; values: CellValue[] }
  | { kind: 'insert'; values: CellValue[] }
  | { kind: 'delete'; key: CellValue[] };

export interface ApplyEditsResult {
  rows: (Row | null)[];
}

export interface SqlFileInfo {
  name: string;
  sizeBytes: number;
}

export interface ScriptOptions {
  stopOnError: boolean;
  singleTransaction: boolean;
}

export interface ScriptRunSummary {
  statements: number;
  errors: { index: number; line: number; message: string; code: string | null }[];
  errorCount: number;
  warnings: { line: number; message: string }[];
  warningCount: number;
  copiedRows: number;
  bytesRead: number;
  totalBytes: number;
  elapsedMs: number;
  cancelled: boolean;
  stopped: boolean;
  rolledBack: boolean;
}

export interface SavedScriptEntry {
  path: string;
  name: string;
  modifiedMs: number;
}

// ---- Import, export, dump and restore ----

export interface ExportResult {
  rowsWritten: number;
  columns: number;
}

export interface CsvOptions {
  delimiter: string;
  quote: string;
  header: boolean;
  nullString: string;
}

export interface CsvPreview {
  headers: string[] | null;
  rows: Row[];
  columns: number;
  totalBytes: number;
  more: boolean;
}

export interface CsvImportResult {
  rows: number;
  bytes: number;
  elapsedMs: number;
}

export interface PgToolEntry {
  path: string;
  version: string;
  major: number;
}

export interface PgToolsInfo {
  pgDump: PgToolEntry[];
  pgRestore: PgToolEntry[];
  psql: PgToolEntry[];
  searched: string[];
}

export interface TableRef {
  schema: string;
  name: string;
}

export interface DumpOptions {
  format: 'custom' | 'plain' | 'tar' | 'directory';
  content: 'all' | 'schema_only' | 'data_only';
  schemas: string[];
  tables: TableRef[];
  excludeData: TableRef[];
  noOwner: boolean;
  noPrivileges: boolean;
  clean: boolean;
  compression: number | null;
  jobs: number | null;
}

export interface DumpResult {
  path: string;
  bytes: number;
  elapsedMs: number;
  warnings: string[];
}

export interface RestoreOptions {
  content: 'all' | 'schema_only' | 'data_only';
  clean: boolean;
  create: boolean;
  noOwner: boolean;
  noPrivileges: boolean;
  singleTransaction: boolean;
  exitOnError: boolean;
  jobs: number | null;
}

export interface RestoreResult {
  format: string;
  elapsedMs: number;
  warnings: string[];
  errors: string[];
}

// ---- Assistant ----

export interface AgentModel {
  id: string;
  name: string;
  description: string | null;
  efforts: string[];
  defaultEffort: string | null;
}

export interface AgentInfo {
  id: 'claude' | 'codex';
  name: string;
  path: string | null;
  version: string | null;
  error: string | null;
  models: AgentModel[];
  efforts: string[];
  defaultModel: string | null;
  defaultEffort: string | null;
}

export interface AssistantPolicy {
  indexes: boolean;
  values: boolean;
  valuesConnections: string[];
  allowedConnections: string[];
}

export interface AssistantStartInput {
  agent: 'claude' | 'codex';
  purpose: 'chat' | 'inline';
  connectionId: string;
  connectionName: string;
  sessionId: string;
  database: string;
  table: string | null;
  serverVersion: string;
  resumeId: string | null;
  model: string | null;
  effort: string | null;
}

export interface AssistantStartResult {
  agentSessionId: string;
}

// ---- Sidebar layout ----

export interface SidebarLayout {
  version: 1;
  root: unknown[];
}
