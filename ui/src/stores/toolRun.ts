// The state of a cancellable client-tool run (dump, restore) shown by a dialog:
// its progress lines and object count while it runs, then its answer, error or
// cancelled state.

import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { listenEvent } from '../lib/bridge';
import type { PgToolsInfo } from '../lib/types';
import { newExecutionId } from './connections/ipcClient';
import { toolsClient, type ToolProgress } from './toolsClient';

export interface ToolRunState<R> {
  running: boolean;
  lines: string[];
  objects: number;
  result: R | null;
  error: string | null;
  cancelled: boolean;
}

export type ToolRunAction<R> =
  | { type: 'start' }
  | { type: 'progress'; line: string; objects: number }
  | { type: 'done'; result: R }
  | { type: 'failed'; error: string };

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
    const id = current.current;
    if (id) void toolsClient.cancelQuery(id).catch(() => undefined);
  }, []);

  return { ...state, run, cancel };
}

/** Asks once, when the dialog opens, which client tools exist. */
export function usePgTools(): { tools: PgToolsInfo | null; error: string | null } {
  const [tools, setTools] = useState<PgToolsInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    toolsClient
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
