// Consoles and the table view in the real app against PostgreSQL on loopback, beyond the main road:
// running a selection and everything, manual transactions ended by Commit and Rollback, cancelling a
// long statement, EXPLAIN ANALYZE, sorting the table view, and a script saved and opened again.
// Each test has its own app home and its own schema.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  KEY,
  RUN,
  RUN_ALL,
  byCss,
  byText,
  chord,
  click,
  editorText,
  fill,
  openSqlView,
  openTable,
  outputColumns,
  outputRows,
  outputStatus,
  press,
  psql,
  screenshot,
  skipWithoutPg as skip,
  typeSql,
  until,
  waitText,
} from './lib/ui.mjs';

/** Opens `schema`.`table` (made by `setupSql`) in a fresh app, runs `body`, and always closes the app. */
async function withTable(name, opts, body) {
  const ctx = await openTable(name, opts);
  try {
    await body(ctx.s, ctx);
  } catch (e) {
    try { await screenshot(ctx.s, `failed-${name}`); } catch { /* the app may be gone */ }
    throw e;
  } finally {
    await ctx.close();
  }
}

const txBar = (s) => s.execute(`return document.querySelector('.console-tx')?.textContent ?? null;`);

test('Run takes the selection only; Run all runs every statement in order', { skip }, async () => {
  await withTable('selection', {
    schema: 'h11_sel',
    table: 'nums',
    setupSql: `DROP SCHEMA IF EXISTS h11_sel CASCADE; CREATE SCHEMA h11_sel;
      CREATE TABLE h11_sel.nums (id int PRIMARY KEY, n int);
      INSERT INTO h11_sel.nums VALUES (1, 10), (2, 20), (3, 30);`,
  }, async (s) => {
    await openSqlView(s);
    // One statement over two lines, then two more statements.
    await typeSql(s, 'select 1 as picked\n, 2 as unpicked;\nupdate h11_sel.nums set n = n + 1;\nselect n from h11_sel.nums order by n;');

    // The first line alone is selected: only it runs, not the statement around it.
    await press(s, [...chord([KEY.ctrl], KEY.home), ...chord([KEY.shift], KEY.end)]);
    await click(s, await byCss(s, RUN));
    await s.waitFor(`return (document.querySelector('.console-output-status')?.textContent ?? '').startsWith('1 row');`);
    assert.deepEqual(await outputColumns(s), ['picked']);
    assert.deepEqual(await outputRows(s), [['1']]);
    assert.equal(psql('SELECT string_agg(n::text, \',\' ORDER BY id) FROM h11_sel.nums').trim(), '10,20,30');

    // Run all: three statements, the last row-returning result is shown, the update happened once.
    await click(s, await byCss(s, RUN_ALL));
    await s.waitFor(`return (document.querySelector('.console-output-status')?.textContent ?? '').startsWith('3 statements');`);
    const tabs = await s.execute(`return [...document.querySelectorAll('.console-output [role=tab]')].map((t) => t.textContent);`);
    assert.deepEqual(tabs, ['Result 11', 'Result 33', 'Messages3']);
    assert.deepEqual(await outputColumns(s), ['n']);
    assert.deepEqual(await outputRows(s), [['11'], ['21'], ['31']]);
    assert.equal(psql('SELECT string_agg(n::text, \',\' ORDER BY id) FROM h11_sel.nums').trim(), '11,21,31');

    await click(s, await byText(s, '.console-output [role=tab]', 'Messages3'));
    await waitText(s, 'UPDATE 3');
    await waitText(s, 'Each statement committed on its own.');
  });
});

test('manual mode opens a transaction that Commit writes and Rollback drops', { skip }, async () => {
  await withTable('transactions', {
    schema: 'h11_tx',
    table: 'acct',
    setupSql: `DROP SCHEMA IF EXISTS h11_tx CASCADE; CREATE SCHEMA h11_tx;
      CREATE TABLE h11_tx.acct (id int PRIMARY KEY, n int);
      INSERT INTO h11_tx.acct VALUES (1, 100);`,
  }, async (s) => {
    const stored = () => psql('SELECT n FROM h11_tx.acct WHERE id = 1').trim();
    await openSqlView(s);
    await click(s, await byText(s, '.segment', 'Manual'));
    await s.waitFor(`return [...document.querySelectorAll('.segment')].some((b) => b.textContent === 'Manual' && b.getAttribute('aria-pressed') === 'true');`);
    await typeSql(s, 'update h11_tx.acct set n = n + 1 where id = 1;\nselect n from h11_tx.acct where id = 1;');

    // The console sees its own change; another connection does not, until Commit.
    await click(s, await byCss(s, RUN_ALL));
    await until('the transaction bar', async () => ((await txBar(s)) ?? '').includes('In transaction'));
    await s.waitFor(`return (document.querySelector('.console-output-status')?.textContent ?? '').startsWith('2 statements');`);
    assert.deepEqual(await outputRows(s), [['101']]);
    assert.equal(stored(), '100');
    await click(s, await byText(s, '.console-tx button', 'Commit'));
    await until('the transaction to end', async () => (await txBar(s)) === null);
    assert.equal(stored(), '101');

    // The next run opens a new transaction; Rollback drops its change.
    await click(s, await byCss(s, RUN_ALL));
    await until('the transaction bar', async () => ((await txBar(s)) ?? '').includes('In transaction'));
    await until('the new value in the grid', async () => JSON.stringify(await outputRows(s)) === '[["102"]]');
    assert.equal(stored(), '101');
    await click(s, await byText(s, '.console-tx button', 'Rollback'));
    await until('the transaction to end', async () => (await txBar(s)) === null);
    assert.equal(stored(), '101');
    assert.equal(psql(`SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state LIKE 'idle in transaction%' AND query ILIKE '%h11_tx%'`).trim(), '0');

    // A failed statement leaves only Rollback.
    await typeSql(s, 'select nosuchcolumn from h11_tx.acct;');
    await click(s, await byCss(s, RUN));
    await until('the failed transaction', async () => ((await txBar(s)) ?? '').includes('Transaction failed'));
    assert.equal(await s.execute(`return [...document.querySelectorAll('.console-tx button')].map((b) => b.textContent).join(',');`), 'Rollback');
    await click(s, await byText(s, '.console-tx button', 'Rollback'));
    await until('the transaction to end', async () => (await txBar(s)) === null);
  });
});

test('a running statement is cancelled and shown as cancelled, not as a failure', { skip }, async () => {
  await withTable('cancel', {
    schema: 'h11_cancel',
    table: 'things',
    setupSql: `DROP SCHEMA IF EXISTS h11_cancel CASCADE; CREATE SCHEMA h11_cancel;
      CREATE TABLE h11_cancel.things (id int PRIMARY KEY);
      INSERT INTO h11_cancel.things VALUES (1);`,
  }, async (s) => {
    const sleeping = () =>
      psql(`SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND state = 'active' AND query LIKE '%pg_sleep(30)%'`).trim();
    await openSqlView(s);
    await typeSql(s, 'select pg_sleep(30);');
    await click(s, await byCss(s, RUN));
    const cancel = await byText(s, '.console-toolbar button', 'Cancel');
    await until('the statement to reach the server', async () => sleeping() === '1');
    const started = Date.now();
    await click(s, cancel);
    await s.waitFor(`return !!document.querySelector(${JSON.stringify(RUN)});`);
    assert.ok(Date.now() - started < 20000);
    await until('the server to stop sleeping', async () => sleeping() === '0');

    const shown = await s.execute(`return {
      status: document.querySelector('.console-output-status')?.textContent ?? '',
      alerts: [...document.querySelectorAll('.console-output [role=alert]')].map((a) => a.textContent),
      output: document.querySelector('.console-output')?.innerText ?? '' };`);
    assert.match(shown.output, /cancelled/i, JSON.stringify(shown));
    assert.doesNotMatch(shown.status, /Failed/, JSON.stringify(shown));
    assert.deepEqual(shown.alerts, [], JSON.stringify(shown));

    // The console goes on working on the same connection.
    await typeSql(s, 'select 7 as after_cancel;');
    await click(s, await byCss(s, RUN));
    await until('the next answer', async () => JSON.stringify(await outputRows(s)) === '[["7"]]');
    assert.deepEqual(await outputColumns(s), ['after_cancel']);
  });
});

test('EXPLAIN ANALYZE shows the plan and leaves the data as it was', { skip }, async () => {
  await withTable('explain', {
    schema: 'h11_plan',
    table: 'big',
    setupSql: `DROP SCHEMA IF EXISTS h11_plan CASCADE; CREATE SCHEMA h11_plan;
      CREATE TABLE h11_plan.big (id int PRIMARY KEY, n int);
      INSERT INTO h11_plan.big SELECT i, i FROM generate_series(1, 5000) i; ANALYZE h11_plan.big;`,
  }, async (s) => {
    await openSqlView(s);
    await typeSql(s, 'select 1 as first;\nupdate h11_plan.big set n = 0 where n > 4990;\nselect 3 as third;');
    // The caret on the middle statement: that one is explained.
    await press(s, [...chord([KEY.ctrl], KEY.home), ['down', '\uE015'], ['up', '\uE015'], ...chord([], KEY.end)]);
    await click(s, await byCss(s, 'button[title="Show the plan of the statement at the caret"]'));
    await click(s, await byText(s, '[role=menuitem]', 'Explain analyze (runs it, then rolls back)'));
    await byCss(s, '.plan-view .plan-table', 30000);
    await waitText(s, 'EXPLAIN ANALYZE (rolled back)');
    const plan = await s.execute(`return {
      tab: document.querySelector('.console-output [role=tab][aria-selected=true]')?.textContent,
      ops: [...document.querySelectorAll('.plan-table tbody tr')].map((r) => r.querySelector('strong')?.textContent),
      text: document.querySelector('.plan-view').innerText };`);
    assert.equal(plan.tab, 'Plan');
    assert.equal(plan.ops[0], 'ModifyTable', JSON.stringify(plan));
    assert.match(plan.text, /ModifyTable on big/);
    assert.ok(plan.ops.length >= 2, JSON.stringify(plan));
    assert.match(plan.text, /Execution \d+\.\d\d ms/);
    assert.match(plan.text, /big/);
    await screenshot(s, 'console-plan');
    // It ran, then rolled back.
    assert.equal(psql('SELECT count(*) FROM h11_plan.big WHERE n = 0').trim(), '0');
  });
});

test('the table view sorts by its ORDER BY, across pages', { skip }, async () => {
  await withTable('sort', {
    schema: 'h11_sort',
    table: 'items',
    setupSql: `DROP SCHEMA IF EXISTS h11_sort CASCADE; CREATE SCHEMA h11_sort;
      CREATE TABLE h11_sort.items (id int PRIMARY KEY, name text);
      INSERT INTO h11_sort.items SELECT i, 'item ' || i FROM generate_series(1, 250) i;`,
  }, async (s) => {
    const column = (name) => s.execute(`const heads = [...document.querySelectorAll('.table-data th .grid-col-name')].map((h) => h.textContent);
      const at = heads.indexOf(arguments[0]);
      return [...document.querySelectorAll('.table-data tr[data-row]')].slice(0, 3).map((r) => r.querySelectorAll('td.grid-cell')[at]?.textContent);`, name);
    await until('the first page', async () => JSON.stringify(await column('id')) === '["1","2","3"]');

    await fill(s, 'input[aria-label="order by"]', 'id DESC');
    await until('rows sorted by id descending', async () => JSON.stringify(await column('id')) === '["250","249","248"]');
    await waitText(s, 'showing 1–100');
    await click(s, await byCss(s, 'button[aria-label="Next page"]'));
    await waitText(s, 'showing 101–200');
    await until('the second page in the same order', async () => JSON.stringify(await column('id')) === '["150","149","148"]');

    // Text sorts as text, from the first row again.
    await fill(s, 'input[aria-label="order by"]', 'name');
    await waitText(s, 'showing 1–100');
    await until('rows sorted by name', async () => JSON.stringify(await column('name')) === '["item 1","item 10","item 100"]');
    await screenshot(s, 'table-sorted');
  });
});

test('a console is saved to a file through the save dialog and opened again from Saved scripts', { skip }, async () => {
  const answerDir = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'pelmora-e2e-answers-'));
  const answer = path.join(answerDir, 'answer.txt');
  const scriptPath = path.join(answerDir, 'report.sql');
  fs.writeFileSync(answer, `${scriptPath}\n`);
  try {
    await withTable('scripts', {
      schema: 'h11_scripts',
      table: 'notes',
      env: { PELMORA_TEST_DIALOG_ANSWER_FILE: answer },
      setupSql: `DROP SCHEMA IF EXISTS h11_scripts CASCADE; CREATE SCHEMA h11_scripts;
        CREATE TABLE h11_scripts.notes (id int PRIMARY KEY);`,
    }, async (s) => {
      await openSqlView(s);
      await typeSql(s, 'select 42 as answer;');
      await click(s, await byCss(s, 'button[title^="Save (Ctrl S)"]'));
      await until('the file to be written', () => fs.existsSync(scriptPath) && fs.readFileSync(scriptPath, 'utf8'));
      assert.equal(fs.readFileSync(scriptPath, 'utf8'), 'select 42 as answer;');
      const request = JSON.parse(fs.readFileSync(`${answer}.request.json`, 'utf8'));
      assert.match(JSON.stringify(request), /"sql"/i);
      await until('the toolbar to name the file', async () =>
        (await s.execute(`return document.querySelector('.console-file')?.textContent ?? '';`)) === 'report.sql');
      assert.equal(await s.execute(`return !!document.querySelector('.console-file .console-dirty');`), false);

      // Close the table tab, then open the script from the Saved scripts panel: a new console holds its text.
      await click(s, await byCss(s, '[role=tab] button[aria-label^="Close "]'));
      await s.waitFor(`return !document.querySelector('.console-editor');`);
      await click(s, await byCss(s, 'button[aria-label="Saved scripts"]'));
      await click(s, await byCss(s, `.scripts-row[title=${JSON.stringify(scriptPath)}]`));
      await byCss(s, '.console-editor .view-lines', 30000);
      await until('the opened script', async () => (await editorText(s)) === 'select 42 as answer;');
      await until('the toolbar to name the file', async () =>
        (await s.execute(`return document.querySelector('.console-file')?.textContent ?? '';`)) === 'report.sql');
      await click(s, await byCss(s, RUN));
      await until('the script to run', async () => JSON.stringify(await outputRows(s)) === '[["42"]]');

      // Ctrl+S writes back to the bound file without asking again (the dialog would now answer "cancelled").
      fs.writeFileSync(answer, '\n');
      await typeSql(s, 'select 43 as answer;');
      await s.waitFor(`return !!document.querySelector('.console-file .console-dirty');`);
      await press(s, chord([KEY.ctrl], 's'));
      await until('the file to be written again', () => fs.readFileSync(scriptPath, 'utf8') === 'select 43 as answer;');
      await s.waitFor(`return !document.querySelector('.console-file .console-dirty');`);
    });
  } finally {
    fs.rmSync(answerDir, { recursive: true, force: true });
  }
});
