// Consoles and the table view, driven through the real app against PostgreSQL on loopback:
// open a table from the Explorer, filter it, edit a cell and commit (checked with psql), then
// write SQL in the table's SQL console, run it at the caret, see the rows and an error mark.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { AppHome, launch } from './lib/app.mjs';
import { sleep } from './lib/webdriver.mjs';

const PG = {
  host: process.env.PELMORA_TEST_PG_HOST,
  port: process.env.PELMORA_TEST_PG_PORT,
  db: process.env.PELMORA_TEST_PG_DB,
  user: process.env.PELMORA_TEST_PG_USER,
  password: process.env.PELMORA_TEST_PG_PASSWORD,
};
const skip = PG.host ? false : 'needs the test PostgreSQL (run inside scripts/services.sh run)';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const SHOTS = process.env.PELMORA_E2E_SCREENSHOTS;

function psql(sql) {
  const r = spawnSync('psql', ['-h', PG.host, '-p', PG.port, '-U', PG.user, '-d', PG.db, '-qAtX', '-v', 'ON_ERROR_STOP=1', '-c', sql], {
    env: { ...process.env, PGPASSWORD: PG.password },
    encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error(`psql failed: ${r.stderr}`);
  return r.stdout;
}

async function byText(s, selector, text, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const el = await s.execute(
      `return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1] && e.getClientRects().length > 0) || null;`,
      selector, text);
    if (el) return el[ELEMENT];
    await sleep(100);
  }
  throw new Error(`no ${selector} reading "${text}"`);
}

async function byCss(s, css, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const el = await s.execute('return [...document.querySelectorAll(arguments[0])].find((e) => e.getClientRects().length > 0) || null;', css);
    if (el) return el[ELEMENT];
    await sleep(100);
  }
  throw new Error(`no element ${css}`);
}

const click = (s, id) => s.cmd('POST', `/element/${id}/click`, {});
const type = (s, id, text) => s.cmd('POST', `/element/${id}/value`, { text });
const waitText = (s, text, timeoutMs = 15000) =>
  s.waitFor(`return document.body.innerText.includes(${JSON.stringify(text)});`, timeoutMs);

async function fill(s, css, text) {
  const id = await byCss(s, css);
  await click(s, id);
  // Modifiers stay down until the end of one typing request: select all in a request of its own.
  await type(s, id, '\uE009a');
  await type(s, id, `\uE003${text}\uE007`);
}

async function screenshot(s, home, name) {
  const png = Buffer.from(await s.cmd('GET', '/screenshot'), 'base64');
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  const dir = SHOTS || home.root;
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `console-${name}.png`), png);
}

/** Presses keys in the focused element; a modifier stays down until its own "up" in the list. */
async function press(s, steps) {
  const actions = [];
  for (const [kind, key] of steps) actions.push({ type: kind === 'down' ? 'keyDown' : 'keyUp', value: key });
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await s.cmd('DELETE', '/actions');
}

const typed = (text) => [...text].flatMap((c) => [['down', c], ['up', c]]);

/** Replaces the console's text by typing into the code editor (the SQL here has no brackets or quotes to auto-close). */
async function typeSql(s, sql) {
  await click(s, await byCss(s, '.console-editor .view-lines'));
  await press(s, [['down', '\uE009'], ['down', 'a'], ['up', 'a'], ['up', '\uE009'], ['down', '\uE017'], ['up', '\uE017'], ...typed(sql)]);
  await s.waitFor(`return document.querySelector('.console-editor .view-lines').textContent.replace(/\\s/g, ' ').includes(${JSON.stringify(sql)});`);
}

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
  await s.waitFor('return !document.querySelector(".start-page");', 20000);
  await click(s, await byText(s, '[role=treeitem] .tree-label', 'h10', 30000));
  await click(s, await byText(s, '[role=treeitem] .tree-label', 'items'));
  await waitText(s, 'showing 1–100');
  assert.equal(await s.execute('return document.querySelectorAll(".table-data tr[data-row]").length;'), 100);

  await click(s, await byCss(s, 'button[aria-label="Next page"]'));
  await waitText(s, 'showing 101–200');

  // A value with backslashes looks rows up with a literal that ends where it should.
  await fill(s, 'input[aria-label="where"]', "path = E'C:\\\\dir\\\\7'");
  await waitText(s, 'showing 1–1');
  await screenshot(s, home, 'table');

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
  await screenshot(s, home, 'console-results');

  await typeSql(s, 'select nosuchcolumn from h10.items;');
  await click(s, await byCss(s, 'button[title="Run the statement at the caret, or the selection (Ctrl ⏎)"]'));
  await waitText(s, 'SQLSTATE 42703');
  await s.waitFor('return !!document.querySelector(".console-editor .sql-error-mark");');
  assert.equal(await s.execute('return document.querySelector(".console-editor .sql-error-mark").textContent;'), 'nosuchcolumn');
});
