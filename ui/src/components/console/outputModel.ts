// What the console output shows for an answer: tab list, selected tab, one-line
// summaries and the status text.

import { formatCount, formatRunTime } from '../../lib/format';
import type { RunSqlResult, StatementResult } from '../../lib/types';
import { isCancelled } from '../../stores/ipc/invoke';
import type { ConsoleRecord, OutputChoice } from '../../stores/consoles/consolesStore';
import type { OutputTab } from '../ui/OutputTabs';

const COUNTED = new Set(['INSERT', 'UPDATE', 'DELETE', 'MERGE', 'COPY']);

export function statementSummary(r: StatementResult): string {
  if (r.error !== null) return `${r.command || 'Statement'} failed`;
  if (r.returnsRows) {
    const plus = r.truncated ? '+' : '';
    const word = r.rowCount === 1 && !r.truncated ? 'row' : 'rows';
    return `${formatCount(r.rowCount)}${plus} ${word}`;
  }
  if (COUNTED.has(r.command)) return `${r.command} ${formatCount(r.rowCount)}`;
  return r.command || 'OK';
}

export function outputTabs(record: ConsoleRecord): OutputTab[] {
  const tabs: OutputTab[] = [];
  const run = record.run;
  for (const r of run?.results ?? []) {
    if (r.error !== null) tabs.push({ id: `r${r.index}`, label: 'Error' });
    else if (r.returnsRows) tabs.push({ id: `r${r.index}`, label: `Result ${r.index + 1}`, count: r.rowCount });
  }
  tabs.push(
    run ? { id: 'messages', label: 'Messages', count: run.results.length + run.notices.length } : { id: 'messages', label: 'Messages' },
  );
  if (record.explain !== null || record.explaining || record.explainError !== null) tabs.push({ id: 'explain', label: 'Plan' });
  return tabs;
}

/** The id of the tab an output choice selects. */
export function selectedTab(tabs: OutputTab[], choice: OutputChoice, run: RunSqlResult | null): string {
  if (choice.kind === 'explain' && tabs.some((t) => t.id === 'explain')) return 'explain';
  if (choice.kind === 'messages') return 'messages';
  if (choice.kind === 'result') {
    const r = run?.results[choice.index];
    if (r && tabs.some((t) => t.id === `r${r.index}`)) return `r${r.index}`;
  }
  return tabs[0]?.id ?? 'messages';
}

/** The output choice that a tab id stands for. */
export function choiceOfTab(id: string, run: RunSqlResult | null): OutputChoice {
  if (id === 'explain') return { kind: 'explain' };
  if (id === 'messages') return { kind: 'messages' };
  const index = Number(id.slice(1));
  const position = run?.results.findIndex((r) => r.index === index) ?? -1;
  return { kind: 'result', index: Math.max(0, position) };
}

export function statusText(record: ConsoleRecord): string | null {
  if (record.running) return 'Running…';
  // A run the user cancelled is a state of its own, not a failure.
  if (record.error !== null && isCancelled(record.error)) return 'Cancelled';
  if (record.error !== null || record.run?.results.some((r) => r.error !== null)) return 'Failed';
  if (!record.run) return null;
  const results = record.run.results;
  const what = results.length === 1 ? statementSummary(results[0]) : `${results.length} statements`;
  return `${what} · ${formatRunTime(record.run.elapsedMs)}`;
}

/**
 * The Messages tab's last line: the console's transaction state as it is now, so an open transaction's
 * line goes once Commit or Rollback ends it. A run whose statements were inside a transaction that has
 * since ended gets no line: they neither committed on their own nor wait any more.
 */
export function messagesTransactionLine(runTx: RunSqlResult['transaction'], tx: RunSqlResult['transaction']): string | null {
  if (tx === 'idle' && (runTx === 'active' || runTx === 'failed')) return null;
  return transactionLine(tx);
}

export function transactionLine(tx: RunSqlResult['transaction']): string {
  switch (tx) {
    case 'active':
      return 'A transaction is open on this tab: COMMIT or ROLLBACK to end it.';
    case 'failed':
      return 'The transaction failed; only ROLLBACK works now.';
    case 'unknown':
      return 'Transaction state unknown (pooler mode).';
    default:
      return 'Each statement committed on its own.';
  }
}
