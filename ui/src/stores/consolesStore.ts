// The state of every console, keyed by tab id. A console that was never touched
// has no entry and reads as the default record.

import { create } from 'zustand';
import type { ExplainResult, RunSqlResult, TransactionState } from '../lib/types';
import { tabsStore } from './connections/tabsStore';

export type OutputChoice = { kind: 'result'; index: number } | { kind: 'messages' } | { kind: 'explain' };

export interface ConsoleRecord {
  script: string | null;
  running: boolean;
  executionId: string | null;
  run: RunSqlResult | null;
  error: string | null;
  output: OutputChoice;
  explain: ExplainResult | null;
  explaining: boolean;
  explainError: string | null;
  tx: TransactionState;
  txMode: 'auto' | 'manual';
  ranFrom: number;
}

export const defaultConsole = (): ConsoleRecord => ({
  script: null,
  running: false,
  executionId: null,
  run: null,
  error: null,
  output: { kind: 'result', index: 0 },
  explain: null,
  explaining: false,
  explainError: null,
  tx: 'idle',
  txMode: 'auto',
  ranFrom: 0,
});

export interface ConsolesState {
  consoles: Record<string, ConsoleRecord>;
}

export const consolesStore = create<ConsolesState>(() => ({ consoles: {} }));

export function consoleOf(state: ConsolesState, tabId: string): ConsoleRecord {
  return state.consoles[tabId] ?? defaultConsole();
}

export function patchConsole(tabId: string, patch: Partial<ConsoleRecord>): void {
  const { consoles } = consolesStore.getState();
  consolesStore.setState({ consoles: { ...consoles, [tabId]: { ...(consoles[tabId] ?? defaultConsole()), ...patch } } });
}

export function setScript(tabId: string, script: string): void {
  patchConsole(tabId, { script });
}

// Entries of closed tabs go away with them.
tabsStore.subscribe((state, prev) => {
  if (state.tabs === prev.tabs) return;
  const open = new Set(state.tabs.map((t) => t.id));
  const { consoles } = consolesStore.getState();
  const ids = Object.keys(consoles);
  if (ids.every((id) => open.has(id))) return;
  consolesStore.setState({ consoles: Object.fromEntries(Object.entries(consoles).filter(([id]) => open.has(id))) });
});
