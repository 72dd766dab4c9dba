// Connections and the Explorer, driven through the real app against PostgreSQL on loopback:
// the start page, the connection form, connecting, the catalog tree, folders and the
// connections import and export dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { AppHome, launch } from './lib/app.mjs';
import { PG, ELEMENT, psql, byText, byCss, click, fill, until, waitText, screenshot, skipWithoutPg as skip } from './lib/ui.mjs';

const ref = (id) => ({ [ELEMENT]: id });

async function inputByLabel(s, label) {
  const id = await s.execute(
    `const l = [...document.querySelectorAll('label')].find((e) => e.textContent.trim() === arguments[0]);
     return l && l.htmlFor ? '#' + CSS.escape(l.htmlFor) : null;`, label);
  if (!id) throw new Error(`no field labelled ${label}`);
  return id;
}

const bodyText = (s) => s.execute('return document.body.innerText;');

const treeLabels = (s) =>
  s.execute(`return [...document.querySelectorAll('[role=tree] [role=treeitem]')].map((r) =>
    [Number(r.getAttribute('aria-level')), r.querySelector('.tree-label').textContent]);`);

// ---- the flow ----

let home;
let app;
let answerFile;

before(async () => {
  if (skip) return;
  psql(`CREATE SCHEMA IF NOT EXISTS shop;
    CREATE TABLE IF NOT EXISTS shop.orders (id int primary key, total numeric);
    CREATE OR REPLACE VIEW shop.big_orders AS SELECT * FROM shop.orders WHERE total > 100;
    CREATE OR REPLACE FUNCTION shop.order_count() RETURNS bigint LANGUAGE sql AS 'SELECT count(*) FROM shop.orders';
    CREATE SCHEMA IF NOT EXISTS wide;
    DO $$ BEGIN FOR i IN 1..5000 LOOP EXECUTE format('CREATE TABLE IF NOT EXISTS wide.w%s (id int)', lpad(i::text, 4, '0')); END LOOP; END $$;`);
  home = new AppHome('pelmora-e2e-connections');
  answerFile = path.join(home.root, 'dialog-answer');
  fs.writeFileSync(answerFile, '');
  app = await launch(home, { env: { PELMORA_TEST_DIALOG_ANSWER_FILE: answerFile } });
});

after(async () => {
  await app?.stop();
  home?.remove();
});

test('a profile made through the form is tested, saved and connected from the start page', { skip }, async () => {
  const s = app.session;
  await waitText(s, 'No saved connections yet. Add one, or import them from another tool.');
  await screenshot(s, 'connections-start-empty');

  await click(s, await byText(s, '.start-row .start-row-label', 'New connection'));
  await byCss(s, '.conn-form');
  await fill(s, await inputByLabel(s, 'Name'), 'Local test', { enter: false });
  await fill(s, await inputByLabel(s, 'Host'), PG.host, { enter: false });
  await fill(s, await inputByLabel(s, 'Port'), PG.port, { enter: false });
  await fill(s, await inputByLabel(s, 'Database'), PG.db, { enter: false });
  await fill(s, await inputByLabel(s, 'Username'), PG.user, { enter: false });
  await fill(s, await inputByLabel(s, 'Password'), PG.password, { enter: false });

  await click(s, await byText(s, '[role=tab]', 'TLSprefer'));
  await click(s, await byCss(s, '[role=combobox][aria-label="SSL mode"]'));
  await click(s, await byText(s, '[role=option]', 'verify-full'));
  fs.writeFileSync(answerFile, `${PG.ca}\n`);
  await click(s, await byText(s, 'button', 'Choose file...'));
  await s.waitFor(`return [...document.querySelectorAll('.conn-form input[readonly]')].some((i) => i.value === ${JSON.stringify(PG.ca)});`);
  assert.match(await bodyText(s), /Always TLS, with a trusted certificate issued for this host\./);

  await click(s, await byText(s, 'button', 'Test connection'));
  try {
    await s.waitFor(`return /Connected · PostgreSQL 15/.test(document.querySelector('.conn-test-state').textContent);`);
  } catch (e) {
    const state = await s.execute(`return document.querySelector('.conn-form').innerText;`);
    const input = await s.execute(`return [...document.querySelectorAll('.conn-form input')].map((i) => i.value).join(' | ');`);
    throw new Error(`${e.message}\n--- form ---\n${state}\n--- fields ---\n${input}`);
  }
  await screenshot(s, 'connections-form');

  await click(s, await byText(s, 'button', 'Save'));
  await s.waitFor('return !document.querySelector(".conn-form");');
  const saved = await s.invoke('list_connection_profiles');
  assert.equal(saved.ok.length, 1);
  const profile = await s.invoke('get_connection_profile', { id: saved.ok[0].id });
  assert.equal(profile.ok.tls.sslMode, 'verify-full');
  assert.equal(profile.ok.tls.caFile, PG.ca);
  assert.equal(profile.ok.hasPassword, true);

  // The start page lists it; one click connects.
  await waitText(s, 'Local test');
  await screenshot(s, 'connections-start-listed');
  await click(s, await byText(s, '.start-row .start-row-label', 'Local test'));
  await s.waitFor('return !document.querySelector(".start-page");');
});

test('the Explorer shows databases, schemas, tables, views and functions', { skip }, async () => {
  const s = app.session;
  await waitText(s, 'Tables');
  // The session's database opens with its public schema; open shop.
  await click(s, await byText(s, '[role=treeitem] .tree-label', 'shop'));
  await waitText(s, 'orders');
  await click(s, await byText(s, '[role=treeitem] .tree-label', 'Views'));
  await click(s, await byText(s, '[role=treeitem] .tree-label', 'Functions'));
  await waitText(s, 'big_orders');
  const labels = await treeLabels(s);
  const names = labels.map(([, n]) => n);
  for (const want of [PG.db, 'postgres', 'public', 'shop', 'wide', 'Tables', 'orders', 'Views', 'big_orders', 'Functions', 'order_count()']) {
    assert.ok(names.includes(want), `${want} in ${JSON.stringify(names)}`);
  }
  assert.deepEqual(labels.find(([, n]) => n === 'orders'), [5, 'orders']);
  await screenshot(s, 'connections-explorer');
});

test('a 5,000-table schema renders only a window of its rows', { skip }, async () => {
  const s = app.session;
  await click(s, await byText(s, '[role=treeitem] .tree-label', 'wide'));
  await waitText(s, 'w0001', 30000);
  const shown = await s.execute(`return [...document.querySelectorAll('[role=treeitem] .tree-label')].filter((l) => /^w\\d{4}$/.test(l.textContent)).length;`);
  assert.ok(shown > 0 && shown <= 100, `${shown} table rows in the document`);
  const total = await s.execute(`const w = document.querySelector('.tree-window');
    const rows = w.querySelectorAll('[role=treeitem]').length;
    return parseInt(w.firstElementChild.style.height, 10) + parseInt(w.lastElementChild.style.height, 10) + rows * 24;`);
  assert.equal(total, 5000 * 24);
  // Scrolling moves the window.
  await s.execute(`const c = document.querySelector('[data-tree-scroll]'); c.scrollTop = 60000;`);
  await s.waitFor(`return [...document.querySelectorAll('[role=treeitem] .tree-label')].some((l) => /^w2\\d{3}$/.test(l.textContent));`);
  await s.execute(`document.querySelector('[data-tree-scroll]').scrollTop = 0;`);
  await click(s, await byText(s, '[role=treeitem] .tree-label', 'wide'));
});

test('a folder with the connection in it survives a restart', { skip }, async () => {
  let s = app.session;
  await click(s, await byCss(s, 'button[aria-label="New folder"]'));
  const field = await byCss(s, 'input[aria-label="Folder name"]');
  await s.cmd('POST', `/element/${field}/value`, { text: '\uE010' + '\uE003'.repeat(20) + 'Prod\uE007' });
  try {
    await s.waitFor(`return [...document.querySelectorAll('.folder-row .tree-label')].some((l) => l.textContent === 'Prod');`);
  } catch (e) {
    const seen = await s.execute(`return document.querySelector('[role=tree]').outerHTML.slice(0, 3000);`);
    throw new Error(`${e.message}\n${seen}`);
  }

  // Drag the connection row onto the middle of the folder row.
  const conn = await byCss(s, '.connection-row');
  const folder = await byCss(s, '.folder-row');
  await s.cmd('POST', '/actions', {
    actions: [{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', duration: 0, origin: ref(conn), x: 0, y: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', duration: 100, origin: 'pointer', x: 0, y: -8 },
        { type: 'pointerMove', duration: 100, origin: ref(folder), x: 0, y: 0 },
        { type: 'pointerUp', button: 0 },
      ],
    }],
  });
  await s.cmd('DELETE', '/actions');
  const layout = await until('the connection inside the folder', async () => {
    const saved = (await s.invoke('get_sidebar_layout')).ok;
    return saved?.root?.[0]?.children?.length === 1 ? saved : null;
  });
  const profileId = (await s.invoke('list_connection_profiles')).ok[0].id;
  assert.deepEqual(layout.root.map((n) => [n.type, n.name, n.children?.map((c) => c.id)]), [['folder', 'Prod', [profileId]]]);

  await app.stop();
  app = await launch(home, { env: { PELMORA_TEST_DIALOG_ANSWER_FILE: answerFile } });
  s = app.session;
  await s.waitFor(`return document.querySelectorAll('[role=tree] [role=treeitem]').length >= 2;`);
  assert.deepEqual((await treeLabels(s)).slice(0, 2), [[1, 'Prod'], [2, 'Local test']]);
});

test('export then import of connections through the dialog round-trips', { skip }, async () => {
  const s = app.session;
  const file = path.join(home.root, 'exported connections.json');
  await click(s, await byCss(s, 'button[aria-label="Import or export connections"]'));
  await waitText(s, 'Import and export connections');
  fs.writeFileSync(answerFile, `${file}\n`);
  await click(s, await byText(s, 'button', 'Export to file...'));
  await waitText(s, 'Exported 1 connection.');
  const exported = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.ok(!JSON.stringify(exported).includes(PG.password), 'no password without the checkbox');

  const before = (await s.invoke('list_connection_profiles')).ok[0];
  assert.deepEqual(await s.invoke('delete_connection_profile', { id: before.id }), { ok: null });
  await click(s, await byText(s, 'button', 'Choose file...'));
  await waitText(s, '1 of 1 selected');
  await click(s, await byText(s, 'button', 'Import 1 connection'));
  await waitText(s, 'Imported 1 connection.');
  const after = (await s.invoke('list_connection_profiles')).ok;
  assert.equal(after.length, 1);
  assert.equal(after[0].name, before.name);
  assert.equal(after[0].summary, before.summary);
  // The page's list follows the import.
  await click(s, await byText(s, 'button', 'Close'));
  await s.waitFor(`return [...document.querySelectorAll('.connection-row .tree-label')].some((l) => l.textContent === 'Local test');`);
});

test('a connection string brings its own user, database and TLS settings', { skip }, async () => {
  const s = app.session;
  const value = (label) => s.execute(`return document.querySelector(arguments[0]).value;`, label);
  await click(s, await byCss(s, 'button[aria-label="New connection"]'));
  await byCss(s, '.conn-form');
  const db = await inputByLabel(s, 'Database');
  const user = await inputByLabel(s, 'Username');
  assert.deepEqual([await value(db), await value(user)], ['postgres', 'postgres']);
  await click(s, await byText(s, '.conn-form button', 'Connection string'));
  await s.waitFor(`return document.querySelector(${JSON.stringify(db)}).value === '' && document.querySelector(${JSON.stringify(user)}).value === '';`);

  // The string names the user, the database and the TLS settings; only the password is typed.
  await fill(s, await inputByLabel(s, 'Name'), 'From a string', { enter: false });
  const uri = `postgresql://${PG.user}@${PG.host}:${PG.port}/${PG.db}?sslmode=verify-full&sslrootcert=${encodeURIComponent(PG.ca)}`;
  await fill(s, await inputByLabel(s, 'Connection string'), uri, { enter: false });
  await fill(s, await inputByLabel(s, 'Password'), PG.password, { enter: false });
  await click(s, await byText(s, '[role=tab]', 'TLSverify-full'));
  await waitText(s, 'These settings come from the connection string (sslmode, sslrootcert).');
  const tls = await s.execute(`const mode = document.querySelector('[role=combobox][aria-label="SSL mode"]');
    const ca = [...document.querySelectorAll('.conn-form input[readonly]')][0];
    return { mode: mode.textContent, modeDisabled: mode.disabled, ca: ca.value, caDisabled: ca.disabled };`);
  assert.deepEqual(tls, { mode: 'verify-full', modeDisabled: true, ca: PG.ca, caDisabled: true });
  await screenshot(s, 'connections-form-string-tls');

  // The test connects as the string's user to the string's database, over verified TLS.
  await click(s, await byText(s, 'button', 'Test connection'));
  await s.waitFor(`return /Connected · PostgreSQL 15/.test(document.querySelector('.conn-test-state').textContent);`, 30000);
  await click(s, await byText(s, 'button', 'Save'));
  await s.waitFor('return !document.querySelector(".conn-form");');
  const listed = (await s.invoke('list_connection_profiles')).ok.find((p) => p.name === 'From a string');
  const stored = (await s.invoke('get_connection_profile', { id: listed.id })).ok;
  assert.equal(stored.database, null);
  assert.equal(stored.username, PG.user);
  assert.deepEqual([stored.tls.sslMode, stored.tls.caFile], ['verify-full', PG.ca]);
});

after(() => {
  if (!skip) {
    try { psql(`DROP SCHEMA IF EXISTS wide CASCADE; DROP SCHEMA IF EXISTS shop CASCADE;`); } catch { /* best effort */ }
  }
});
