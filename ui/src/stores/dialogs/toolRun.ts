// The client-tool dialogs' work with the backend: which tools exist, what a
// backup holds, dump, restore and .sql file runs with their progress events,
// and the state of a cancellable tool run (dump, restore) shown by a dialog.

import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { listenEvent } from '../../lib/bridge';
import type {
  DumpOptions,
  PgToolsInfo,
  RestoreOptions,
  SchemaInfo,
  SchemaObjects,
  ScriptOptions,
  ScriptRunSummary,
  SqlFileInfo,
} from '../../lib/types';
import { newExecutionId } from '../ipc/invoke';
import { ipcClient } from '../ipc/ipcClient';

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

export const detectBackupFormat = (path: string): Promise<BackupFormat> => ipcClient.backupFormat(path);
export const dumpDatabase = (sessionId: string, database: string, options: DumpOptions, destPath: string, executionId: string) =>
  ipcClient.dumpDatabase(sessionId, database, options, destPath, executionId);
export const restoreDatabase = (sessionId: string, database: string, sourcePath: string, options: RestoreOptions, executionId: string) =>
  ipcClient.restoreDatabase(sessionId, database, sourcePath, options, executionId);
export const sqlFileInfo = (path: string): Promise<SqlFileInfo> => ipcClient.sqlFileInfo(path);
export const runSqlFile = (
  sessionId: string,
  database: string,
  path: string,
  options: ScriptOptions,
  executionId: string,
): Promise<ScriptRunSummary> => ipcClient.runSqlFile(sessionId, database, path, options, executionId);
/** A new execution id for a run this dialog starts itself. */
export const newRunId = newExecutionId;

export function cancelRun(executionId: string): void {
  void ipcClient.cancelQuery(executionId).catch(() => undefined);
}

/** The schemas of a database and, when it has one, the objects of "public"; a failure answers null. */
export async function databaseContents(
  sessionId: string,
  database: string,
): Promise<{ schemas: SchemaInfo[]; publicObjects: SchemaObjects | null } | null> {
  try {
    const schemas = await ipcClient.listSchemas(sessionId, database);
    const publicObjects = schemas.some((s) => s.name === 'public')
      ? await ipcClient.listSchemaObjects(sessionId, database, 'public')
      : null;
    return { schemas, publicObjects };
  } catch {
    return null;
  }
}

export interface ToolRunState<R> {
  running: boolean;
  lines: string[];
  objects: number;
  result: R | null;
  error: string | null;
  cancelled: boolean;
}

export type ToolRunAction<R> =
  { type: 'start' } | { type: 'progress'; line: string; objects: number } | { type: 'done'; result: R } | { type: 'failed'; error: string };

/** How many output lines the activity box shows. */
export const SHOWN_LINES = 6;

export function idleToolRun<R>(): ToolRunState<R> {
  return { running: false, lines: [], objects: 0, result: null, error: null, cancelled: false };
}

export function toolRunReducer<R>(state: ToolRunState<R>, action: ToolRunAction<R>): ToolRunState<R> {
  switch (action.type) {
    case 'start':
      return { running: true, lines: [], objects: 0, result: null, error: null, cancelled: false };
    case 'progress':
      if (!state.running) return state;
      return { ...state, lines: [...state.lines, action.line].slice(-SHOWN_LINES), objects: action.objects };
    case 'done':
      return { ...state, running: false, result: action.result };
    case 'failed':
      return action.error === 'cancelled'
        ? { ...state, running: false, cancelled: true }
        : { ...state, running: false, error: action.error };
  }
}

export interface ToolRun<R> extends ToolRunState<R> {
  run: (start: (executionId: string) => Promise<R>) => Promise<void>;
  cancel: () => void;
}

/** A dialog's tool run, listening to `event` for as long as the dialog exists. */
export function useToolRun<R>(event: string): ToolRun<R> {
  const [state, dispatch] = useReducer(toolRunReducer<R>, undefined, idleToolRun<R>);
  const current = useRef<string | null>(null);

  useEffect(() => {
    const stop = listenEvent<ToolProgress>(event, (p) => {
      if (current.current !== null && p?.executionId === current.current) {
        dispatch({ type: 'progress', line: p.line, objects: p.objects });
      }
    });
    return stop;
  }, [event]);

  const run = useCallback(async (start: (executionId: string) => Promise<R>) => {
    const id = newExecutionId();
    current.current = id;
    dispatch({ type: 'start' });
    try {
      const result = await start(id);
      dispatch({ type: 'done', result });
    } catch (err) {
      dispatch({ type: 'failed', error: String(err) });
    } finally {
      if (current.current === id) current.current = null;
    }
  }, []);

  const cancel = useCallback(() => {
    if (current.current) cancelRun(current.current);
  }, []);

  return { ...state, run, cancel };
}

/** Asks once, when the dialog opens, which client tools exist. */
export function usePgTools(): { tools: PgToolsInfo | null; error: string | null } {
  const [tools, setTools] = useState<PgToolsInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    ipcClient
      .pgToolsInfo()
      .then((t) => live && setTools(t))
      .catch((err) => live && setError(String(err)));
    return () => {
      live = false;
    };
  }, []);
  return { tools, error };
}

/** Milliseconds since `active` last turned true, updated every 250 ms while it stays true. */
export function useElapsed(active: boolean): number {
  const [elapsed, setElapsed] = useState(0);
  useEffect(() => {
    if (!active) return;
    const started = Date.now();
    setElapsed(0);
    const timer = window.setInterval(() => setElapsed(Date.now() - started), 250);
    return () => window.clearInterval(timer);
  }, [active]);
  return elapsed;
}
