// Server administration through the real app against PostgreSQL on loopback: the Explorer's menus,
// table maintenance with TRUNCATE's question, the activity tab cancelling a session, the roles dialog
// and its script, managing a test extension, a console on a schema with a space in its name, and
// editing and deleting a connection.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { AppHome, launch } from './lib/app.mjs';
import { PG, psql, byText, byCss, click, fill, openRowMenu, waitText, screenshot, editorText, until, skipWithoutPg as skip } from './lib/ui.mjs';

const ROLE = 'e2e_admin_Role';
const EXT = 'pelmora_e2e_probe';
let home;
let app;
let extDir = null;

/** psql as the server's superuser over its Unix socket (roles, the server's extension folder). */
function asSuperuser(sql) {
  const r = spawnSync('psql', ['-h', process.env.PELMORA_TEST_PG_SOCKET_DIR, '-p', PG.port, '-U', 'postgres', '-d', 'postgres', '-qAtX', '-v', 'ON_ERROR_STOP=1', '-c', sql], {
    encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error(`psql failed: ${r.stderr}`);
  return r.stdout;
}

const menuItem = (s, text) => byText(s, '[role=menuitem] .menu-label', text);
const toastText = (s) => s.execute(`return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent).join('\\n');`);

before(async () => {
  if (skip) return;
  psql(`DROP SCHEMA IF EXISTS adm CASCADE; DROP SCHEMA IF EXISTS "My Schema" CASCADE;
    CREATE SCHEMA adm; CREATE SCHEMA "My Schema";
    CREATE TABLE adm.jobs (id int PRIMARY KEY, note text);
    INSERT INTO adm.jobs SELECT i, 'job ' || i FROM generate_series(1, 20) i;
    CREATE TABLE "My Schema".inside (id int);`);
  asSuperuser(`DROP ROLE IF EXISTS "${ROLE}"`);
  // A trusted test extension in the server's extension folder, removed again after the run.
  const share = asSuperuser(`SELECT setting FROM pg_config WHERE name = 'SHAREDIR'`).trim();
  const dir = path.join(share, 'extension');
  try {
    fs.writeFileSync(path.join(dir, `${EXT}.control`), "default_version = '1.0'\nrelocatable = true\ntrusted = true\ncomment = 'Pelmora e2e probe'\n");
    fs.writeFileSync(path.join(dir, `${EXT}--1.0.sql`), 'CREATE FUNCTION e2e_probe() RETURNS int LANGUAGE sql AS $$ SELECT 1 $$;\n');
    extDir = dir;
  } catch {
    extDir = null;
  }
  home = new AppHome('pelmora-e2e-admin');
  app = await launch(home);
  const saved = await app.session.invoke('save_connection_profile', {
    input: {
      name: 'Admin test',
      source: { kind: 'manual', host: PG.host, port: Number(PG.port) },
      database: PG.db,
      username: PG.user,
      password: PG.password,
    },
  });
  assert.ok(saved.ok, JSON.stringify(saved));
  await app.stop();
  app = await launch(home);
  const s = app.session;
  await click(s, await byText(s, '.start-row .start-row-label', 'Admin test'));
  await s.waitFor('return !document.querySelector(".start-page");');
});

after(async () => {
  await app?.stop();
  home?.remove();
  if (extDir) for (const f of [`${EXT}.control`, `${EXT}--1.0.sql`]) fs.rmSync(path.join(extDir, f), { force: true });
  if (!skip) {
    psql(`DROP EXTENSION IF EXISTS ${EXT}`);
    asSuperuser(`DROP ROLE IF EXISTS "${ROLE}"`);
  }
});

test('table maintenance: ANALYZE reports its time, TRUNCATE asks first', { skip }, async () => {
  const s = app.session;
  await click(s, await byText(s, '[role=treeitem] .tree-label', 'adm', 30000));
  await openRowMenu(s, 'jobs');
  await click(s, await menuItem(s, 'Maintenance'));
  await menuItem(s, 'TRUNCATE…');
  await screenshot(s, 'admin-relation-menu');
  await click(s, await menuItem(s, 'ANALYZE'));
  await until('the ANALYZE toast', async () => /ANALYZE adm\.jobs finished in /.test(await toastText(s)));

  await openRowMenu(s, 'jobs');
  await click(s, await menuItem(s, 'Maintenance'));
  await click(s, await menuItem(s, 'TRUNCATE…'));
  await waitText(s, 'Truncate adm.jobs?');
  await click(s, await byText(s, 'button', 'Truncate'));
  await until('the TRUNCATE toast', async () => /TRUNCATE adm\.jobs finished in /.test(await toastText(s)));
  assert.equal(psql('SELECT count(*) FROM adm.jobs').trim(), '0');
});

test('the activity tab lists a sleeping session and cancels it from its row', { skip }, async () => {
  const s = app.session;
  const sleeper = spawn('psql', ['-h', PG.host, '-p', PG.port, '-U', PG.user, '-d', PG.db, '-qAtX', '-c', 'SELECT pg_sleep(30)'], {
    env: { ...process.env, PGPASSWORD: PG.password, PGAPPNAME: 'e2e sleeper' },
  });
  let stderr = '';
  sleeper.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => sleeper.on('exit', resolve));
  try {
    await openRowMenu(s, PG.db);
    await click(s, await menuItem(s, 'Server activity'));
    const row = await until('the sleeping session', () =>
      s.execute(`return [...document.querySelectorAll('table[aria-label=Sessions] tbody tr')].find((r) => r.textContent.includes('pg_sleep(30)'))?.cells[0].textContent ?? null;`),
    );
    await screenshot(s, 'admin-activity-sessions');

    // The sleeper holds its own transaction's lock, which only "All locks" lists.
    await click(s, await byText(s, '.segment', 'Locks'));
    await waitText(s, 'Nothing waits for a lock.');
    await click(s, await byText(s, 'label.switch-label', 'All locks'));
    await byText(s, 'table[aria-label=Locks] td', 'virtualxid');
    await screenshot(s, 'admin-activity-locks');
    await click(s, await byText(s, '.segment', 'Sessions'));

    await click(s, await byCss(s, `button[aria-label="Cancel the query of ${row}"]`));
    await until('the cancel toast', async () => (await toastText(s)).includes(`Cancelled the query of ${row}`));
    await exited;
    assert.match(stderr, /canceling statement due to user request/);
  } finally {
    sleeper.kill();
  }
});

test('the roles dialog lists a new role and opens its script in a console', { skip }, async () => {
  const s = app.session;
  asSuperuser(`CREATE ROLE "${ROLE}" LOGIN CONNECTION LIMIT 4; COMMENT ON ROLE "${ROLE}" IS 'made by the e2e test'`);
  await openRowMenu(s, 'Admin test');
  await click(s, await menuItem(s, 'Roles…'));
  await fill(s, 'input[aria-label="Search roles"]', 'e2e_admin', { enter: false });
  await byText(s, 'table[aria-label=Roles] td', ROLE);
  await waitText(s, '1 roles · passwords are not readable from the catalog');
  await screenshot(s, 'admin-roles');
  await click(s, await byText(s, 'button', 'Generate CREATE ROLE / GRANT script'));
  await until('the script in a console', async () => (await editorText(s)).includes(`CREATE ROLE "${ROLE}" WITH`));
  const text = await editorText(s);
  assert.ok(text.includes('  CONNECTION LIMIT 4;'), text);
  assert.ok(text.includes(`COMMENT ON ROLE "${ROLE}" IS 'made by the e2e test';`), text);
});

test('Manage extensions installs and drops the test extension', { skip: skip || (!extDir && 'cannot write the test extension') }, async () => {
  const s = app.session;
  await openRowMenu(s, PG.db);
  await click(s, await menuItem(s, 'Manage extensions…'));
  await fill(s, 'input[aria-label="Search extensions"]', EXT, { enter: false });
  await byText(s, `[data-extension="${EXT}"] .ext-status`, 'not installed');
  await screenshot(s, 'admin-extensions');
  await click(s, await byText(s, `[data-extension="${EXT}"] button`, 'Install'));
  await waitText(s, `Runs CREATE EXTENSION IF NOT EXISTS ${EXT} in ${PG.db}, at version 1.0.`);
  await click(s, await byText(s, '[role=dialog] .dialog-footer button', 'Install'));
  await byText(s, `[data-extension="${EXT}"] .ext-status`, 'installed');
  assert.equal(psql(`SELECT extversion FROM pg_extension WHERE extname = '${EXT}'`).trim(), '1.0');

  await click(s, await byCss(s, `button[aria-label="Drop ${EXT}"]`));
  await click(s, await byText(s, '[role=dialog] .dialog-footer button', 'Drop'));
  await byText(s, `[data-extension="${EXT}"] .ext-status`, 'not installed');
  assert.equal(psql(`SELECT count(*) FROM pg_extension WHERE extname = '${EXT}'`).trim(), '0');
  await click(s, await byText(s, '[role=dialog] .dialog-footer button', 'Close'));
});

test('"Open SQL console here" quotes the schema name', { skip }, async () => {
  const s = app.session;
  await openRowMenu(s, 'My Schema');
  await click(s, await menuItem(s, 'Open SQL console here'));
  await until('the search_path statement', async () => (await editorText(s)).startsWith('SET search_path TO "My Schema", public;'));
});

test('Edit connection renames the profile and Delete connection removes it', { skip }, async () => {
  const s = app.session;
  await openRowMenu(s, 'Admin test');
  await click(s, await menuItem(s, 'Edit connection...'));
  await byCss(s, '.conn-form');
  const name = await s.execute(
    `const l = [...document.querySelectorAll('label')].find((e) => e.textContent.trim() === 'Name'); return '#' + CSS.escape(l.htmlFor);`,
  );
  await fill(s, name, 'Admin renamed', { enter: false });
  await click(s, await byText(s, '[role=dialog] button', 'Save'));
  await byText(s, '[role=treeitem] .tree-label', 'Admin renamed');

  await openRowMenu(s, 'Admin renamed');
  await click(s, await menuItem(s, 'Delete connection...'));
  await waitText(s, 'Delete the connection "Admin renamed"? Its saved passwords are removed too.');
  await click(s, await byText(s, '[role=dialog] button', 'Delete'));
  // The console of the test above holds SQL that was never saved: deleting its connection asks before closing it.
  await waitText(s, 'Discard unsaved changes?');
  await click(s, await byText(s, '[role=dialog] button', 'Discard'));
  await s.waitFor(`return ![...document.querySelectorAll('[role=treeitem] .tree-label')].some((e) => e.textContent === 'Admin renamed');`);
  const profiles = await s.invoke('list_connection_profiles', {});
  assert.deepEqual(profiles.ok, []);
});
