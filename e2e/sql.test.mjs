// The console's commands through the real app: a saved profile is connected over IPC, then run_sql,
// tab_transaction, cancel_query, explain_sql and release_tab answer as the page expects.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { AppHome, launch } from './lib/app.mjs';
import { psql, until } from './lib/ui.mjs';

const pg = process.env.PELMORA_TEST_PG_PORT ? {
  host: process.env.PELMORA_TEST_PG_HOST,
  port: Number(process.env.PELMORA_TEST_PG_PORT),
  database: process.env.PELMORA_TEST_PG_DB,
  user: process.env.PELMORA_TEST_PG_USER,
  password: process.env.PELMORA_TEST_PG_PASSWORD,
} : null;

describe('console commands', { skip: pg ? false : 'PostgreSQL peer not configured' }, () => {
  let home;
  let app;
  let sessionId;
  const base = () => ({ sessionId, database: pg.database, tabId: 'tab-1' });

  before(async () => {
    home = new AppHome();
    app = await launch(home);
    const saved = await app.session.invoke('save_connection_profile', {
      input: {
        name: 'e2e console',
        source: { kind: 'manual', host: pg.host, port: pg.port },
        database: pg.database,
        username: pg.user,
        password: pg.password,
      },
    });
    assert.ok(saved.ok, JSON.stringify(saved));
    const connected = await app.session.invoke('connect', { id: saved.ok.id });
    assert.ok(connected.ok, JSON.stringify(connected));
    sessionId = connected.ok.sessionId;
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  test('run_sql answers the result record with UTF-16 offsets', async () => {
    const sql = "SELECT '😀' AS e; SELECT 2 AS two";
    // Caret 17 stands on the ";" in the editor's UTF-16 units (in characters it would be past it).
    // Serialized inside the page, so that the members keep the order the backend gave them.
    const text = await app.session.bridge(
      'return JSON.stringify(await window.__PELMORA__.invoke("run_sql", args[0]));',
      { ...base(), sql, caret: 17, rowLimit: 10 });
    assert.ok(text.ok, JSON.stringify(text));
    const r = { ok: JSON.parse(text.ok) };
    assert.equal(r.ok.results.length, 1);
    const s = r.ok.results[0];
    assert.deepEqual(Object.keys(s), ['index', 'start', 'end', 'command', 'returnsRows', 'columns', 'rows', 'rowCount',
      'truncated', 'elapsedMs', 'error']);
    assert.deepEqual([s.index, s.start, s.end, s.command, s.error], [0, 0, 16, 'SELECT', null]);
    assert.deepEqual(s.columns, [{ name: 'e', typeName: 'text', typeOid: 25 }]);
    assert.deepEqual(s.rows, [['😀']]);
    const all = await app.session.invoke('run_sql', { ...base(), sql });
    assert.deepEqual(all.ok.results.map((x) => [x.index, x.start, x.end]), [[0, 0, 16], [1, 18, 33]]);
    assert.equal(r.ok.transaction, 'idle');
    assert.deepEqual(Object.keys(r.ok), ['results', 'notices', 'transaction', 'elapsedMs']);
  });

  test('bad arguments get the shell\'s argument error', async () => {
    const r = await app.session.invoke('run_sql', { ...base(), sql: 'SELECT 1', caret: -1 });
    assert.match(r.err, /^invalid args `caret` for command `run_sql`: /);
    assert.deepEqual(await app.session.invoke('tab_transaction', { sessionId: 'nope', tabId: 'x' }),
      { err: 'session nope is not connected' });
  });

  test('transactions, cancel and release', async () => {
    const s = app.session;
    assert.deepEqual(await s.invoke('tab_transaction', { sessionId, tabId: 'tab-1' }), { ok: 'idle' });
    await s.invoke('run_sql', { ...base(), sql: 'BEGIN' });
    assert.deepEqual(await s.invoke('tab_transaction', { sessionId, tabId: 'tab-1' }), { ok: 'active' });
    await s.invoke('run_sql', { ...base(), sql: 'ROLLBACK' });

    const running = s.invoke('run_sql', { ...base(), sql: 'SELECT pg_sleep(30)', executionId: 'e2e-exec' });
    await until('the statement to run on the server', () =>
      psql(`SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND state = 'active' AND query LIKE '%pg_sleep(30)%'`).trim() === '1');
    assert.deepEqual(await s.invoke('cancel_query', { executionId: 'e2e-exec' }), { ok: null });
    assert.deepEqual(await running, { err: 'cancelled' });
    assert.deepEqual(await s.invoke('tab_transaction', { sessionId, tabId: 'tab-1' }), { ok: 'idle' });

    assert.deepEqual(await s.invoke('release_tab', { sessionId, tabId: 'tab-1' }), { ok: null });
    assert.deepEqual(await s.invoke('release_tab', { sessionId, tabId: 'tab-1' }), { ok: null });
  });

  test('explain_sql with and without analyze', async () => {
    const s = app.session;
    const text = await s.bridge('return JSON.stringify(await window.__PELMORA__.invoke("explain_sql", args[0]));',
      { ...base(), sql: 'SELECT 1;', analyze: false });
    assert.ok(text.ok, JSON.stringify(text));
    const plain = { ok: JSON.parse(text.ok) };
    assert.deepEqual(Object.keys(plain.ok), ['plan', 'analyzed', 'elapsedMs']);
    assert.equal(plain.ok.analyzed, false);
    assert.equal(plain.ok.plan[0].Plan['Node Type'], 'Result');
    const analyzed = await s.invoke('explain_sql', { ...base(), sql: 'SELECT 1', analyze: true });
    assert.equal(analyzed.ok.analyzed, true);
    assert.ok('Actual Rows' in analyzed.ok.plan[0].Plan);
    assert.deepEqual(await s.invoke('explain_sql', { ...base(), sql: 'SELECT 1; SELECT 2', analyze: false }),
      { err: 'invalid input: Explain takes exactly one statement.' });
  });
});
