import { beforeEach, describe, expect, it } from 'vitest';
import type { RunSqlResult, StatementResult } from '../src/lib/types';
import { closeTab, openConsole } from '../src/stores/tabs/tabsStore';
import {
  cancel,
  changesGraphs,
  changesSchema,
  chooseOutput,
  consoleOf,
  consolesStore,
  consoleTemplate,
  endTransaction,
  errorOffset,
  run,
  setScript,
  setTxMode,
  patchConsole,
} from '../src/stores/consoles/consolesStore';
import { deferred, fakeBridge } from './fakeBridge';
import { connectA, connA, flush, resetStores } from './helpers';

function result(extra: Partial<StatementResult> = {}): StatementResult {
  return {
    index: 0,
    start: 0,
    end: 8,
    command: 'SELECT',
    returnsRows: true,
    columns: [],
    rows: [],
    rowCount: 0,
    truncated: false,
    elapsedMs: 1,
    error: null,
    ...extra,
  };
}
const answer = (results: StatementResult[], transaction: RunSqlResult['transaction'] = 'idle'): RunSqlResult => ({
  results,
  notices: [],
  transaction,
  elapsedMs: 2,
});
const failed = (extra: Partial<StatementResult> = {}) =>
  result({
    returnsRows: false,
    error: { message: 'boom', code: '42601', detail: null, hint: null, position: 3, severity: 'ERROR' },
    ...extra,
  });

const rec = (id: string) => consoleOf(consolesStore.getState(), id);
let tab = '';

beforeEach(() => {
  resetStores();
  consolesStore.setState({ consoles: {} });
  connectA();
  tab = openConsole(connA, 'app');
});

describe('the run flow', () => {
  it('sends the request with the row limit and an execution id, and shows the last row-returning result', async () => {
    fakeBridge().on('run_sql', () => answer([result({ index: 0 }), result({ index: 1, returnsRows: false, command: 'SET' })]));
    await run(tab, 'S', 'app', 'select 1; set x = 1', 4, 0);
    const [call] = fakeBridge().calls;
    expect(call.command).toBe('run_sql');
    expect(Object.keys(call.args)).toEqual(['sessionId', 'database', 'tabId', 'sql', 'caret', 'rowLimit', 'executionId']);
    expect(call.args).toMatchObject({ sessionId: 'S', database: 'app', tabId: tab, sql: 'select 1; set x = 1', caret: 4, rowLimit: 1000 });
    expect(call.args.executionId).toMatch(/^[0-9a-f-]{36}$/);
    expect(rec(tab)).toMatchObject({ running: false, executionId: null, output: { kind: 'result', index: 0 }, tx: 'idle' });
  });

  it('in manual mode sends BEGIN first (row limit 1, no execution id), and not again while a transaction is open', async () => {
    patchConsole(tab, { txMode: 'manual' });
    fakeBridge().on('run_sql', (a) => answer([result({ command: a.sql === 'BEGIN' ? 'BEGIN' : 'SELECT' })], 'active'));
    await run(tab, 'S', 'app', 'select 1', null);
    await run(tab, 'S', 'app', 'select 2', null);
    const sent = fakeBridge().calls.map((c) => [c.args.sql, c.args.rowLimit, c.args.executionId === null]);
    expect(sent).toEqual([
      ['BEGIN', 1, true],
      ['select 1', 1000, false],
      ['select 2', 1000, false],
    ]);
    expect(rec(tab).tx).toBe('active');
  });

  it('a rejected BEGIN fails the run and sends no statements', async () => {
    patchConsole(tab, { txMode: 'manual' });
    fakeBridge().on('run_sql', () => {
      throw 'session S is not connected';
    });
    await run(tab, 'S', 'app', 'select 1', null);
    expect(fakeBridge().calls).toHaveLength(1);
    expect(rec(tab)).toMatchObject({ running: false, error: 'session S is not connected', tx: 'idle' });
  });

  it('drops the answer of a run that a newer run replaced', async () => {
    const first = deferred<RunSqlResult>();
    const second = deferred<RunSqlResult>();
    const pending = [first, second];
    fakeBridge().on('run_sql', () => pending.shift()!.promise);
    const a = run(tab, 'S', 'app', 'select 1', null);
    const b = run(tab, 'S', 'app', 'select 2', null);
    second.resolve(answer([result({ rowCount: 2 })]));
    await b;
    first.resolve(answer([result({ rowCount: 1 })]));
    await a;
    expect(rec(tab).run?.results[0].rowCount).toBe(2);
    expect(rec(tab).running).toBe(false);
  });

  it('a rejected run keeps the previous answer and the transaction state', async () => {
    fakeBridge().on('run_sql', () => answer([result()], 'active'));
    await run(tab, 'S', 'app', 'select 1', null);
    const previous = rec(tab).run;
    fakeBridge().on('run_sql', () => {
      throw 'cancelled';
    });
    await run(tab, 'S', 'app', 'select pg_sleep(30)', null);
    expect(rec(tab)).toMatchObject({ error: 'cancelled', running: false, tx: 'active' });
    expect(rec(tab).run).toBe(previous);
  });

  it('cancel asks the backend to cancel the run in flight only', async () => {
    cancel(tab);
    expect(fakeBridge().calls).toHaveLength(0);
    const d = deferred<RunSqlResult>();
    fakeBridge().on('run_sql', () => d.promise);
    const r = run(tab, 'S', 'app', 'select pg_sleep(30)', null);
    await flush();
    cancel(tab);
    const runId = fakeBridge().calls[0].args.executionId;
    expect(fakeBridge().calls[1]).toMatchObject({ command: 'cancel_query', args: { executionId: runId } });
    d.reject('cancelled');
    await r;
    expect(rec(tab).error).toBe('cancelled');
  });
});

describe('choosing the output', () => {
  it.each([
    ['the first failure', [result(), failed({ index: 1 }), failed({ index: 2 })], { kind: 'result', index: 1 }],
    [
      'the last row-returning result',
      [result(), result({ index: 1 }), result({ index: 2, returnsRows: false })],
      { kind: 'result', index: 1 },
    ],
    [
      'the last result when none returns rows',
      [result({ returnsRows: false }), result({ index: 1, returnsRows: false })],
      { kind: 'result', index: 1 },
    ],
    ['Messages when there are no results', [], { kind: 'messages' }],
  ])('%s', (_name, results, expected) => {
    expect(chooseOutput(answer(results as StatementResult[]))).toEqual(expected);
  });
});

describe('refresh tests', () => {
  it.each([
    [[result({ command: 'CREATE TABLE', returnsRows: false })], true],
    [[result({ command: 'alter table', returnsRows: false })], true],
    [[failed({ command: 'CREATE TABLE' })], false],
    [[result({ command: 'CREATED', returnsRows: false })], false],
    [[result({ command: 'SELECT' }), result({ command: 'GRANT', returnsRows: false })], true],
  ])('changesSchema %#', (results, expected) => {
    expect(changesSchema(results)).toBe(expected);
  });

  it.each([
    ["SELECT create_graph('g')", true],
    ["select * from cypher('g', $$ MATCH (n) RETURN n $$) as (n agtype)", false],
    ["select * from cypher('g', $$ CREATE (n:P) $$) as (n agtype)", true],
    ['select my_create_graph_thing', false],
    ['MERGE INTO t USING s ON true WHEN MATCHED THEN DO NOTHING', false],
  ])('changesGraphs(%s)', (sql, expected) => {
    expect(changesGraphs(sql)).toBe(expected);
  });
});

describe('transactions', () => {
  it('COMMIT stores the state and the failed statement message', async () => {
    fakeBridge().on('run_sql', () => answer([failed({ command: 'COMMIT' })], 'idle'));
    await endTransaction(tab, 'S', 'app', 'COMMIT');
    expect(fakeBridge().calls[0].args).toMatchObject({ sql: 'COMMIT', caret: null, rowLimit: 1, executionId: null });
    expect(rec(tab)).toMatchObject({ tx: 'idle', error: 'boom' });
  });

  it('switching to auto with a failed transaction rolls it back', async () => {
    patchConsole(tab, { txMode: 'manual', tx: 'failed' });
    fakeBridge().on('run_sql', () => answer([result({ command: 'ROLLBACK', returnsRows: false })], 'idle'));
    await setTxMode(tab, 'S', 'app', 'auto');
    expect(fakeBridge().calls.map((c) => c.args.sql)).toEqual(['ROLLBACK']);
    expect(rec(tab)).toMatchObject({ txMode: 'auto', tx: 'idle' });
  });
});

describe('the error mark and the template', () => {
  it('marks ranFrom + start + position - 1 of the first failed result', () => {
    const record = { ...rec(tab), ranFrom: 10, run: answer([result(), failed({ index: 1, start: 12 }), failed({ index: 2, start: 40 })]) };
    expect(errorOffset(record)).toBe(10 + 12 + 3 - 1);
    expect(errorOffset({ ...record, run: answer([failed({ error: { ...failed().error!, position: null } })]) })).toBeNull();
  });

  it('writes the template of a console and of a table SQL view', () => {
    const base = { id: 'x', connection: connA, database: 'app' };
    expect(consoleTemplate({ ...base, kind: 'console', number: 1, fromAssistant: false })).toBe(
      '-- Runs on app. Ctrl+Enter runs the statement at the caret; select text to run just that.\n',
    );
    const table = consoleTemplate({ ...base, kind: 'table', schema: 'Sales', table: 'order' } as never);
    expect(table.split('\n').slice(1)).toEqual(['SELECT *', 'FROM "Sales"."order"', 'LIMIT 100;', '']);
  });

  it('forgets a closed console', () => {
    setScript(tab, 'select 1');
    closeTab(tab);
    expect(consolesStore.getState().consoles[tab]).toBeUndefined();
  });
});
