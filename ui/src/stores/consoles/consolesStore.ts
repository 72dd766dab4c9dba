// The state of every console, keyed by tab id, and the run, explain and
// transaction flows. A console that was never touched has no entry and reads as
// the default record.

import { create } from 'zustand';
import { quoteIdent } from '../../lib/sqlIdent';
import type { ExplainResult, RunSqlResult, StatementResult, TransactionState } from '../../lib/types';
import { explorerStore, refreshDatabase, refreshSchema } from '../explorer/explorerStore';
import { newExecutionId } from '../ipc/invoke';
import { ipcClient } from '../ipc/ipcClient';
import { clearColumnCache } from './completionData';
import { refreshGraphCatalog } from '../explorer/graphStore';
import { profilesStore, type SessionRecord } from '../connections/profilesStore';
import { tabsStore, type Tab } from '../tabs/tabsStore';
import { uiStore } from '../layout/uiStore';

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

// One shared record for untouched consoles, so that a view reading it gets the same object each time.
const UNTOUCHED: ConsoleRecord = Object.freeze(defaultConsole()) as ConsoleRecord;

export function consoleOf(state: ConsolesState, tabId: string): ConsoleRecord {
  return state.consoles[tabId] ?? UNTOUCHED;
}

const current = (tabId: string) => consoleOf(consolesStore.getState(), tabId);

export function patchConsole(tabId: string, patch: Partial<ConsoleRecord>): void {
  const { consoles } = consolesStore.getState();
  consolesStore.setState({ consoles: { ...consoles, [tabId]: { ...(consoles[tabId] ?? defaultConsole()), ...patch } } });
}

export function setScript(tabId: string, script: string): void {
  patchConsole(tabId, { script });
}

export function setOutput(tabId: string, output: OutputChoice): void {
  patchConsole(tabId, { output });
}

// ---- Template and the active console ----

/** What a console whose script is null shows and runs. */
export function consoleTemplate(tab: Tab): string {
  const head = `-- Runs on ${tab.database}. Ctrl+Enter runs the statement at the caret; select text to run just that.\n`;
  if (tab.kind !== 'table') return head;
  return `${head}SELECT *\nFROM ${quoteIdent(tab.schema)}.${quoteIdent(tab.table)}\nLIMIT 100;\n`;
}

export interface ActiveConsole {
  tab: Tab;
  session: SessionRecord | null;
  database: string;
  key: string;
  untouched: string;
  script: string;
}

/** The console of the active tab (a console tab, or a table tab showing its SQL view), or null. */
export function activeConsole(): ActiveConsole | null {
  const { tabs, activeTabId } = tabsStore.getState();
  const tab = tabs.find((t) => t.id === activeTabId);
  if (!tab || tab.kind === 'diagram' || tab.kind === 'activity') return null;
  if (tab.kind === 'table' && (uiStore.getState().mainTabs[tab.id] ?? 'data') !== 'sql') return null;
  const untouched = consoleTemplate(tab);
  return {
    tab,
    session: profilesStore.getState().sessions[tab.connection.id] ?? null,
    database: tab.database,
    key: tab.id,
    untouched,
    script: current(tab.id).script ?? untouched,
  };
}

// ---- After a run ----

const SCHEMA_COMMAND = /^(CREATE|DROP|ALTER|COMMENT|TRUNCATE|REFRESH|GRANT|REVOKE)\b/;
const GRAPH_FUNCTION = /\b(create_graph|drop_graph|alter_graph|create_vlabel|create_elabel|drop_label)\s*\(/i;
const CYPHER_WRITE = /\bcypher\s*\([\s\S]*\b(CREATE|MERGE)\b/i;

/** Whether a run changed the schema: a statement that did not fail began with a DDL word. */
export function changesSchema(results: StatementResult[]): boolean {
  return results.some((r) => r.error === null && SCHEMA_COMMAND.test(r.command.toUpperCase()));
}

/** Whether SQL text changes graphs, judged from the text alone. */
export function changesGraphs(sql: string): boolean {
  return GRAPH_FUNCTION.test(sql) || CYPHER_WRITE.test(sql);
}

/** The output to show for an answer: the first failure, else the last row-returning result, else the last one. */
export function chooseOutput(run: RunSqlResult): OutputChoice {
  const failed = run.results.findIndex((r) => r.error !== null);
  if (failed >= 0) return { kind: 'result', index: failed };
  for (let i = run.results.length - 1; i >= 0; i -= 1) {
    if (run.results[i].returnsRows) return { kind: 'result', index: i };
  }
  if (run.results.length > 0) return { kind: 'result', index: run.results.length - 1 };
  return { kind: 'messages' };
}

/**
 * After a run: forgets the completion's columns and reloads the loaded schemas and the schema list of the
 * database after DDL, and its graphs after graph changes.
 */
function afterRun(tabId: string, sql: string, answer: RunSqlResult): void {
  const ddl = changesSchema(answer.results);
  if (ddl) clearColumnCache();
  const tab = tabsStore.getState().tabs.find((t) => t.id === tabId);
  const session = tab ? profilesStore.getState().sessions[tab.connection.id] : undefined;
  if (!tab || !session) return;
  const { id: connectionId } = tab.connection;
  if (ddl) {
    const prefix = `${connectionId}/${tab.database}/`;
    const loaded = Object.entries(explorerStore.getState().schemas).filter(([key, node]) => key.startsWith(prefix) && node.loaded);
    void (async () => {
      for (const [key] of loaded) await refreshSchema(connectionId, session.sessionId, tab.database, key.slice(prefix.length));
      await refreshDatabase(connectionId, session.sessionId, tab.database);
    })().catch(() => {});
  }
  if (changesGraphs(sql)) void refreshGraphCatalog(connectionId, session.sessionId, tab.database).catch(() => {});
}

// ---- Run, explain, cancel, transactions ----

export const ROW_LIMIT = 1000;

export async function run(tabId: string, sessionId: string, database: string, sql: string, caret: number | null, from = 0): Promise<void> {
  const executionId = newExecutionId();
  const before = current(tabId);
  patchConsole(tabId, { running: true, executionId, error: null, ranFrom: from });
  const stillCurrent = () => current(tabId).executionId === executionId;
  try {
    if (before.txMode === 'manual' && before.tx === 'idle') {
      const begun = await ipcClient.runSql(sessionId, database, tabId, 'BEGIN', null, 1, null);
      if (stillCurrent()) patchConsole(tabId, { tx: begun.transaction });
    }
    if (!stillCurrent()) return;
    const answer = await ipcClient.runSql(sessionId, database, tabId, sql, caret, ROW_LIMIT, executionId);
    if (!stillCurrent()) return;
    patchConsole(tabId, {
      running: false,
      executionId: null,
      run: answer,
      output: chooseOutput(answer),
      tx: answer.transaction,
    });
    afterRun(tabId, sql, answer);
  } catch (err) {
    if (stillCurrent()) patchConsole(tabId, { running: false, executionId: null, error: String(err) });
  }
}

export async function explain(tabId: string, sessionId: string, database: string, sql: string, analyze: boolean): Promise<void> {
  patchConsole(tabId, { explaining: true, explainError: null, output: { kind: 'explain' } });
  try {
    const answer = await ipcClient.explainSql(sessionId, database, tabId, sql, analyze, null);
    patchConsole(tabId, { explain: answer, explaining: false });
  } catch (err) {
    patchConsole(tabId, { explainError: String(err), explaining: false });
  }
}

export function cancel(tabId: string): void {
  const { executionId } = current(tabId);
  if (executionId) ipcClient.cancelQuery(executionId).catch(() => {});
}

export async function endTransaction(tabId: string, sessionId: string, database: string, command: 'COMMIT' | 'ROLLBACK'): Promise<void> {
  try {
    const answer = await ipcClient.runSql(sessionId, database, tabId, command, null, 1, null);
    const failed = answer.results[0]?.error ?? null;
    patchConsole(tabId, { tx: answer.transaction, error: failed ? failed.message : null });
  } catch (err) {
    patchConsole(tabId, { error: String(err) });
  }
}

export async function setTxMode(tabId: string, sessionId: string, database: string, mode: 'auto' | 'manual'): Promise<void> {
  patchConsole(tabId, { txMode: mode });
  if (mode === 'auto' && current(tabId).tx === 'failed') await endTransaction(tabId, sessionId, database, 'ROLLBACK');
}

/** The offset in the editor text of the server's error mark, or null. */
export function errorOffset(record: ConsoleRecord): number | null {
  const failed = record.run?.results.find((r) => r.error !== null);
  const position = failed?.error?.position ?? 0;
  if (!failed || !position) return null;
  return record.ranFrom + failed.start + position - 1;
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
