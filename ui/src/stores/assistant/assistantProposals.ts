// What the panel's proposal cards do: apply a condition to its table tab (and undo
// it), open SQL in a console, copy, and count the rows a proposed condition matches.

import { toast } from 'sonner';
import { create } from 'zustand';
import type { Proposal } from '../../components/assistant/answerParsing';
import type { DryRunResult } from '../../components/assistant/proposalSummaries';
import { profilesStore } from '../connections/profilesStore';
import { ipcClient } from '../ipc/ipcClient';
import { setMainTab } from '../layout/uiStore';
import {
  activateTab,
  applyWhere,
  openConsole,
  openTable,
  runQuery,
  tableTabId,
  tabsStore,
  updateTab,
  type TableTab,
} from '../tabs/tabsStore';

function findTable(id: string): TableTab | null {
  const tab = tabsStore.getState().tabs.find((t) => t.id === id);
  return tab && tab.kind === 'table' ? tab : null;
}
import { setScript } from '../consoles/consolesStore';
import { markApplied, requestFlash, unmarkApplied, type SessionFrame } from './assistantStore';

/** A schema-qualified name split at its first dot; without a dot the schema is public. */
export function splitTable(name: string): { schema: string; table: string } {
  const dot = name.indexOf('.');
  return dot < 0 ? { schema: 'public', table: name } : { schema: name.slice(0, dot), table: name.slice(dot + 1) };
}

function connectionRef(session: SessionFrame) {
  const profile = profilesStore.getState().profiles.find((p) => p.id === session.connectionId);
  return { id: session.connectionId, name: session.connectionName, summary: profile?.summary ?? '' };
}

export function applyConditionProposal(session: SessionFrame, cardId: string, proposal: Proposal): void {
  const name = proposal.table ?? session.table;
  if (!name) {
    toast.error("The proposal doesn't name its table");
    return;
  }
  const live = profilesStore.getState().sessions[session.connectionId];
  if (!live) {
    toast.error(`${session.connectionName} is not connected`);
    return;
  }
  const { schema, table } = splitTable(name);
  const tabId = tableTabId(session.connectionId, session.database, schema, table);
  const open = findTable(tabId) !== null;
  if (open) activateTab(tabId);
  else void openTable(live.sessionId, connectionRef(session), session.database, schema, table, 'r');
  const tab = findTable(tabId);
  if (!tab) return;
  setMainTab(tabId, 'data');
  markApplied(cardId, { kind: 'query', tabId, previous: { whereText: tab.whereText } });
  applyWhere(tabId, proposal.code);
  requestFlash(tabId);
  // A table tab opened just now runs its first query itself, with the condition applied.
  if (open) void runQuery(live.sessionId, tabId);
}

export function undoConditionProposal(session: SessionFrame, cardId: string): void {
  const applied = session.applied[cardId];
  if (!applied || applied.kind !== 'query') return;
  unmarkApplied(cardId);
  if (!findTable(applied.tabId)) return;
  updateTab(applied.tabId, { whereText: applied.previous.whereText, offset: 0 });
  activateTab(applied.tabId);
  const live = profilesStore.getState().sessions[session.connectionId];
  if (live) void runQuery(live.sessionId, applied.tabId);
}

export function openProposalInConsole(session: SessionFrame, cardId: string, proposal: Proposal): void {
  const script =
    proposal.kind === 'script'
      ? `${proposal.code.replace(/\s+$/, '')}\n`
      : `-- Written by the Assistant\nSELECT *\nFROM ${proposal.table ?? session.table ?? 'public.table'}\nWHERE ${proposal.code}\nLIMIT 100;\n`;
  const tabId = openConsole(connectionRef(session), session.database, { fromAssistant: true });
  setScript(tabId, script);
  if (proposal.kind === 'script') markApplied(cardId, { kind: 'console', tabId });
}

export async function copyProposal(proposal: Proposal): Promise<void> {
  const what = proposal.kind === 'script' ? 'SQL' : 'condition';
  try {
    await navigator.clipboard.writeText(proposal.code);
    toast(`Copied the ${what}`, { description: 'Paste it anywhere; nothing ran' });
  } catch (err) {
    toast.error(`Couldn't copy the ${what}`, { description: String(err) });
  }
}

// ---- Dry run of a condition ----

interface DryRunsState {
  results: Record<string, DryRunResult>;
}

/** Counts by key (live session, database, table, kind and code); each key is counted once for the page's life. */
export const dryRunsStore = create<DryRunsState>(() => ({ results: {} }));

export function dryRunKey(sessionId: string, database: string, table: string, proposal: Proposal): string {
  return [sessionId, database, table, proposal.kind, proposal.code].join('\0');
}

function settle(key: string, result: DryRunResult): void {
  dryRunsStore.setState({ results: { ...dryRunsStore.getState().results, [key]: result } });
}

/**
 * The dry-run count of a proposed condition, started on first request: read-only, on a
 * connection of its own and under a time limit. Nothing for a script, a proposal
 * without a table or a connection without a live session.
 */
export function dryRunCount(connectionId: string, database: string, table: string | null, proposal: Proposal): DryRunResult | null {
  if (proposal.kind !== 'filter' || !table) return null;
  const live = profilesStore.getState().sessions[connectionId];
  if (!live) return null;
  const key = dryRunKey(live.sessionId, database, table, proposal);
  const known = dryRunsStore.getState().results[key];
  if (known) return known;
  if (proposal.code.trim() === '') {
    settle(key, { state: 'error', message: 'Empty condition' });
  } else {
    settle(key, { state: 'running' });
    const { schema, table: name } = splitTable(table);
    const started = performance.now();
    ipcClient
      .countRows(live.sessionId, database, schema, name, proposal.code, null, true)
      .then((count) => settle(key, { state: 'done', count, ms: Math.round(performance.now() - started) }))
      .catch((err) => settle(key, { state: 'error', message: String(err) }));
  }
  return dryRunsStore.getState().results[key] ?? null;
}
