// Consoles and the table view, driven through the real app against PostgreSQL on loopback:
// open a table from the Explorer, filter it, edit a cell and commit (checked with psql), then
// write SQL in the table's SQL console, run it at the caret, see the rows and an error mark.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { AppHome, launch } from './lib/app.mjs';
import { PG, psql, byText, byCss, click, type, waitText, fill, screenshot, typeSql, skipWithoutPg as skip } from './lib/ui.mjs';

let home;
let app;

before(async () => {
  if (skip) return;
  psql(`DROP SCHEMA IF EXISTS h10 CASCADE; CREATE SCHEMA h10;
    CREATE TABLE h10.items (id int PRIMARY KEY, name text, path text);
    INSERT INTO h10.items SELECT i, 'item ' || i, 'C:\\dir\\' || i FROM generate_series(1, 250) i;`);
  home = new AppHome('pelmora-e2e-console');
  app = await launch(home);
  const saved = await app.session.invoke('save_connection_profile', {
    input: {
      name: 'Console test',
      source: { kind: 'manual', host: PG.host, port: Number(PG.port) },
      database: PG.db,
      username: PG.user,
      password: PG.password,
    },
  });
  assert.ok(saved.ok, JSON.stringify(saved));
  // A fresh start lists the saved profile on the start page.
  await app.stop();
  app = await launch(home);
});

after(async () => {
  await app?.stop();
  home?.remove();
});

test('a table opens from the Explorer, filters, pages and commits an edit', { skip }, async () => {
  const s = app.session;
  await click(s, await byText(s, '.start-row .start-row-label', 'Console test'));
  await s.waitFor('return !document.querySelector(".start-page");');
  await click(s, await byText(s, '[role=treeitem] .tree-label', 'h10', 30000));
  await click(s, await byText(s, '[role=treeitem] .tree-label', 'items'));
  await waitText(s, 'showing 1–100');
  assert.equal(await s.execute('return document.querySelectorAll(".table-data tr[data-row]").length;'), 100);

  await click(s, await byCss(s, 'button[aria-label="Next page"]'));
  await waitText(s, 'showing 101–200');

  // A value with backslashes looks rows up with a literal that ends where it should.
  await fill(s, 'input[aria-label="where"]', "path = E'C:\\\\dir\\\\7'");
  await waitText(s, 'showing 1–1');
  await screenshot(s, 'console-table');

  // Edit the name of row 7 and commit.
  await s.execute(`const cell = [...document.querySelectorAll('.table-data td.grid-cell')].find((c) => c.textContent === 'item 7');
    cell.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));`);
  const editor = await byCss(s, 'input.cell-editor');
  await type(s, editor, '\uE009a');
  await type(s, editor, '\uE003renamed 7\uE007');
  await waitText(s, '1 uncommitted change in h10.items');
  await click(s, await byText(s, 'button', 'Review SQL'));
  await waitText(s, `UPDATE h10.items SET name = 'renamed 7' WHERE id = '7';`);
  await click(s, await byCss(s, 'button[title="Write every change in one transaction (Ctrl S)"]'));
  await s.waitFor('return !document.body.innerText.includes("uncommitted change");');
  assert.equal(psql('SELECT id, name FROM h10.items WHERE id = 7').trim(), '7|renamed 7');
});

test('the SQL view runs the statement at the caret and marks an error', { skip }, async () => {
  const s = app.session;
  await click(s, await byText(s, '.segment', 'SQL'));
  await byCss(s, '.console-editor .monaco-editor', 30000);
  await typeSql(s, 'select id, name from h10.items where id < 4 order by id;');
  await click(s, await byCss(s, 'button[title="Run the statement at the caret, or the selection (Ctrl ⏎)"]'));
  await waitText(s, '3 rows');
  const cells = await s.execute('return [...document.querySelectorAll(".console-output td.grid-cell")].map((c) => c.textContent);');
  assert.deepEqual(cells, ['1', 'item 1', '2', 'item 2', '3', 'item 3']);
  await screenshot(s, 'console-console-results');

  await typeSql(s, 'select nosuchcolumn from h10.items;');
  await click(s, await byCss(s, 'button[title="Run the statement at the caret, or the selection (Ctrl ⏎)"]'));
  await waitText(s, 'SQLSTATE 42703');
  await s.waitFor('return !!document.querySelector(".console-editor .sql-error-mark");');
  assert.equal(await s.execute('return document.querySelector(".console-editor .sql-error-mark").textContent;'), 'nosuchcolumn');
  // The mark is drawn: a wavy underline in the danger colour, not only a class on the text.
  const mark = await s.execute(`const mark = document.querySelector('.console-editor .sql-error-mark');
    const probe = document.createElement('span');
    probe.style.color = 'var(--t-danger)';
    document.body.appendChild(probe);
    const danger = getComputedStyle(probe).color;
    probe.remove();
    const cs = getComputedStyle(mark);
    return { line: cs.textDecorationLine, style: cs.textDecorationStyle, isDanger: cs.textDecorationColor === danger };`);
  assert.deepEqual(mark, { line: 'underline', style: 'wavy', isDanger: true });
  await screenshot(s, 'console-error-mark');
});
