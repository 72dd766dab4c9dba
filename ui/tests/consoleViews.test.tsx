import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { ConsoleOutput } from '../src/components/console/ConsoleOutput';
import { ConsoleToolbar } from '../src/components/console/ConsoleToolbar';
import type { StatementResult } from '../src/lib/types';
import { openConsole, tabsStore } from '../src/stores/tabs/tabsStore';
import { consoleOf, consolesStore, patchConsole } from '../src/stores/consoles/consolesStore';
import { connectA, connA, resetStores } from './helpers';

const result = (extra: Partial<StatementResult>): StatementResult => ({
  index: 0,
  start: 0,
  end: 0,
  command: 'SELECT',
  returnsRows: true,
  columns: [{ name: 'n', typeOid: 23, typeName: 'int4' }],
  rows: [['1']],
  rowCount: 1,
  truncated: false,
  elapsedMs: 3,
  error: null,
  ...extra,
});

let tab = '';
beforeEach(() => {
  resetStores();
  consolesStore.setState({ consoles: {} });
  connectA();
  tab = openConsole(connA, 'app');
});

describe('console output', () => {
  it('shows the hint for a console that never ran', () => {
    render(<ConsoleOutput tabId={tab} exportName="app-result" />);
    expect(screen.getByText(/Run the statement at the caret/)).toBeTruthy();
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['Messages']);
  });

  it('a SET-only run selects Messages with its line and the transaction line', () => {
    patchConsole(tab, {
      run: {
        results: [result({ returnsRows: false, command: 'SET', rows: [], columns: [] })],
        notices: [],
        transaction: 'idle',
        elapsedMs: 3,
      },
      output: { kind: 'result', index: 0 },
    });
    render(<ConsoleOutput tabId={tab} exportName="app-result" />);
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Messages1');
    expect(screen.getByLabelText('Messages').textContent).toContain('Each statement committed on its own.');
  });

  it.each([
    ['a transaction still open', 'active', 'active', 'A transaction is open on this tab: COMMIT or ROLLBACK to end it.'],
    ['a failed one', 'active', 'failed', 'The transaction failed; only ROLLBACK works now.'],
    ['one ended by Commit or Rollback', 'active', 'idle', null],
    ['a failed one rolled back', 'failed', 'idle', null],
    ['auto-commit', 'idle', 'idle', 'Each statement committed on its own.'],
    ['an open one begun after the run', 'idle', 'active', 'A transaction is open on this tab: COMMIT or ROLLBACK to end it.'],
  ] as const)('the transaction line follows the console: %s', (_name, runTx, tx, line) => {
    patchConsole(tab, {
      run: { results: [result({ returnsRows: false, command: 'INSERT' })], notices: [], transaction: runTx, elapsedMs: 3 },
      output: { kind: 'messages' },
      tx,
    });
    render(<ConsoleOutput tabId={tab} exportName="app-result" />);
    const messages = screen.getByLabelText('Messages');
    expect(messages.querySelector('.console-tx-line')?.textContent ?? null).toBe(line);
  });

  it('a failed statement shows its error panel and where it is marked; choosing a tab stores the choice', () => {
    const error = {
      message: 'column "x" does not exist',
      code: '42703',
      detail: null,
      hint: 'Perhaps you meant "y".',
      position: 8,
      severity: 'ERROR',
    };
    patchConsole(tab, {
      run: { results: [result({}), result({ index: 1, error, returnsRows: false })], notices: [], transaction: 'idle', elapsedMs: 3 },
      output: { kind: 'result', index: 1 },
    });
    render(<ConsoleOutput tabId={tab} exportName="app-result" />);
    expect(screen.getByText('SQLSTATE 42703')).toBeTruthy();
    expect(screen.getByText('Marked in the editor at character 8 of statement 2.')).toBeTruthy();
    expect(screen.getByText('Failed')).toBeTruthy();
    fireEvent.click(screen.getByRole('tab', { name: /Result 1/ }));
    expect(consoleOf(consolesStore.getState(), tab).output).toEqual({ kind: 'result', index: 0 });
    expect(screen.getByRole('grid', { name: 'Result 1' })).toBeTruthy();
  });

  it.each([
    ['cancelled', null, 'Cancelled', 'Cancelled.', false],
    ['cancelled', 'previous', 'Cancelled', 'Cancelled. The results below are from the previous run.', false],
    ['session S is not connected', null, 'Failed', 'session S is not connected', true],
  ])('a run rejected with "%s" (previous run: %s) reads %s', (error, previous, status, note, alert) => {
    const run = previous ? { results: [result({})], notices: [], transaction: 'idle' as const, elapsedMs: 3 } : null;
    patchConsole(tab, { error, run });
    render(<ConsoleOutput tabId={tab} exportName="app-result" />);
    expect(screen.getByRole('status').textContent).toBe(status);
    expect(screen.getByText(note)).toBeTruthy();
    expect(screen.queryAllByRole('alert').length > 0).toBe(alert);
  });
});

describe('console toolbar', () => {
  const actions = { run: () => {}, runAll: () => {}, explain: () => {}, cancel: () => {} };
  it('shows Commit and Rollback only while a transaction is open, and Rollback alone when it failed', () => {
    const t = tabsStore.getState().tabs[0];
    const { rerender } = render(<ConsoleToolbar tab={t} actions={actions} />);
    expect(screen.queryByText('Commit')).toBeNull();
    expect(screen.getByText('untitled.sql')).toBeTruthy();
    patchConsole(tab, { tx: 'active' });
    rerender(<ConsoleToolbar tab={t} actions={actions} />);
    expect(screen.getByText('In transaction')).toBeTruthy();
    expect(screen.getByText('Commit')).toBeTruthy();
    patchConsole(tab, { tx: 'failed' });
    rerender(<ConsoleToolbar tab={t} actions={actions} />);
    expect(screen.getByText('Transaction failed')).toBeTruthy();
    expect(screen.queryByText('Commit')).toBeNull();
    expect(screen.getByText('Rollback')).toBeTruthy();
  });
});
