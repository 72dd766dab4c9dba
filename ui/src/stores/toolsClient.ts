// The backend commands of the client-tool dialogs: tool discovery, backup format
// detection, dump, restore and running .sql files, with their progress events.

import { bridge, listenEvent } from '../lib/bridge';
import type {
  DumpOptions,
  DumpResult,
  PgToolsInfo,
  RestoreOptions,
  RestoreResult,
  ScriptOptions,
  ScriptRunSummary,
  SqlFileInfo,
} from '../lib/types';

export type BackupFormat = DumpOptions['format'];

export interface ToolProgress {
  executionId: string;
  line: string;
  objects: number;
}

export interface ScriptProgress {
  executionId: string;
  statementsDone: number;
  bytesRead: number;
  totalBytes: number;
  errors: number;
  currentPreview: string;
}

function call<R>(command: string, args: Record<string, unknown> = {}): Promise<R> {
  return bridge().invoke(command, args) as Promise<R>;
}

export const toolsClient = {
  pgToolsInfo: () => call<PgToolsInfo>('pg_tools_info'),
  backupFormat: (path: string) => call<BackupFormat>('backup_format', { path }),
  dumpDatabase: (sessionId: string, database: string, options: DumpOptions, destPath: string, executionId: string) =>
    call<DumpResult>('dump_database', { sessionId, database, options, destPath, executionId }),
  restoreDatabase: (
    sessionId: string,
    database: string,
    sourcePath: string,
    options: RestoreOptions,
    executionId: string,
  ) => call<RestoreResult>('restore_database', { sessionId, database, sourcePath, options, executionId }),
  sqlFileInfo: (path: string) => call<SqlFileInfo>('sql_file_info', { path }),
  runSqlFile: (sessionId: string, database: string, path: string, options: ScriptOptions, executionId: string) =>
    call<ScriptRunSummary>('run_sql_file', { sessionId, database, path, options, executionId }),
  cancelQuery: (executionId: string) => call<null>('cancel_query', { executionId }),
};

/**
 * Calls the handler with each payload of the event that carries the given
 * execution id; answers the promise of the function that unsubscribes.
 */
export function listenForExecution<P extends { executionId: string }>(
  event: string,
  executionId: string,
  handler: (payload: P) => void,
): Promise<() => void> {
  const stop = listenEvent<P>(event, (payload) => {
    if (payload && payload.executionId === executionId) handler(payload);
  });
  return Promise.resolve(stop);
}
