// Texts of the Run SQL file dialog: the confirmation and the summary lines.

import { formatBytes, formatCount } from '../../lib/format';
import { formatDuration } from '../../lib/toolFormat';
import type { ScriptOptions, ScriptRunSummary, SqlFileInfo } from '../../lib/types';

export const INITIAL_SCRIPT_OPTIONS: ScriptOptions = { stopOnError: true, singleTransaction: false };

/** Ticking single transaction also stops at the first error; unticking leaves the choice as it is. */
export function withSingleTransaction(options: ScriptOptions, on: boolean): ScriptOptions {
  return on ? { stopOnError: true, singleTransaction: true } : { ...options, singleTransaction: false };
}

export function runFileMessage(file: SqlFileInfo, database: string, connectionName: string, options: ScriptOptions): string {
  const tail = options.singleTransaction
    ? 'It runs in one transaction, so an error undoes all of it.'
    : 'Statements that already ran stay applied, whatever happens after them.';
  return `${file.name} (${formatBytes(file.sizeBytes)}) runs on ${database} of ${connectionName}. ${tail}`;
}

const counted = (n: number, one: string, many: string) => `${formatCount(n)} ${n === 1 ? one : many}`;

export type SummaryTone = 'warn' | 'danger' | 'ok';

export function summaryStatus(s: ScriptRunSummary): { text: string; tone: SummaryTone } {
  const statements = counted(s.statements, 'statement', 'statements');
  const rolledBack = s.rolledBack ? ' Everything was rolled back.' : '';
  if (s.cancelled) return { text: `Cancelled after ${statements}.${rolledBack}`, tone: 'warn' };
  if (s.stopped) return { text: `Stopped at the first error, after ${statements}.${rolledBack}`, tone: 'danger' };
  if (s.errorCount > 0) return { text: `Ran ${statements} with ${counted(s.errorCount, 'error', 'errors')}.`, tone: 'danger' };
  return { text: `Ran ${statements} without errors.`, tone: 'ok' };
}

export function summaryDetail(s: ScriptRunSummary): string {
  const copied = s.copiedRows > 0 ? ` · ${formatCount(s.copiedRows)} rows loaded with COPY` : '';
  return `${formatDuration(s.elapsedMs)}${copied}`;
}

export function skippedHeading(count: number): string {
  return `${formatCount(count)} psql command${count > 1 ? 's' : ''} skipped`;
}
