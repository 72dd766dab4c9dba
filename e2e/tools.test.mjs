// Backup, restore and Run SQL file through the real app against PostgreSQL on loopback: a custom-format
// backup from a database's menu, restored into a new database, and a .sql file with a failing statement.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { AppHome, launch } from './lib/app.mjs';
import { PG, psql, byText, byCss, click, rowMenuEntry, waitText, screenshot, stopApp, skipWithoutPg as skip } from './lib/ui.mjs';

const SOURCE = 'pelmora_e2e_tools_src';
const TARGET = 'pelmora_e2e_tools_dst';
let home;
let app;
let answerFile;

// Databases are made and dropped by the server's superuser through its socket.
function admin(sql) {
  const r = spawnSync('psql', ['-h', process.env.PELMORA_TEST_PG_SOCKET_DIR, '-p', PG.port, '-U', 'postgres', '-d', 'postgres', '-qAtX', '-c', sql], {
    encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error(`psql failed: ${r.stderr}`);
}

const answer = (p) => fs.writeFileSync(answerFile, `${p}\n`);

before(async () => {
  if (skip) return;
  for (const db of [SOURCE, TARGET]) admin(`DROP DATABASE IF EXISTS ${db} WITH (FORCE)`);
  for (const db of [SOURCE, TARGET]) admin(`CREATE DATABASE ${db} OWNER ${PG.user}`);
  psql('CREATE TABLE orders (id int PRIMARY KEY, total numeric); INSERT INTO orders SELECT g, g * 1.5 FROM generate_series(1, 5000) g;', SOURCE);
  home = new AppHome('pelmora-e2e-tools');
  answerFile = path.join(home.root, 'dialog-answer');
  fs.writeFileSync(answerFile, '');
  app = await launch(home, { env: { PELMORA_TEST_DIALOG_ANSWER_FILE: answerFile } });
  const s = app.session;
  const saved = await s.invoke('save_connection_profile', {
    input: { name: 'Tools', source: { kind: 'manual', host: PG.host, port: Number(PG.port) }, database: SOURCE, username: PG.user, password: PG.password },
  });
  assert.ok(saved.ok, JSON.stringify(saved));
  await stopApp(app);
  app = await launch(home, { env: { PELMORA_TEST_DIALOG_ANSWER_FILE: answerFile } });
  await click(app.session, await byText(app.session, '.start-row .start-row-label', 'Tools', 30000));
  await app.session.waitFor('return !document.querySelector(".start-page");', 30000);
});

after(async () => {
  if (app) await stopApp(app);
  home?.remove();
  if (!skip) for (const db of [SOURCE, TARGET]) admin(`DROP DATABASE IF EXISTS ${db} WITH (FORCE)`);
});

test('a backup of one database restores into another', { skip }, async () => {
  const s = app.session;
  const file = path.join(home.root, 'orders.dump');
  answer(file);
  await rowMenuEntry(s, SOURCE, 'Back up with pg_dump...');
  await waitText(s, `Back up ${SOURCE}`);
  await s.waitFor("return /pg_dump 15/.test(document.querySelector('.tool-status')?.textContent ?? '');", 30000);
  await click(s, await byText(s, 'button', 'Choose…'));
  await s.waitFor(`return document.querySelector('input[aria-label="Destination"]').value === ${JSON.stringify(file)};`);
  await screenshot(s, 'tools-backup-ready');
  await click(s, await byText(s, 'button', 'Back up'));
  await waitText(s, `to ${file} in`, 60000);
  await screenshot(s, 'tools-backup-done');
  assert.equal(fs.readFileSync(file).subarray(0, 5).toString(), 'PGDMP');
  await click(s, await byText(s, '.dialog-footer button', 'Close'));

  answer(file);
  await rowMenuEntry(s, TARGET, 'Restore from a backup...');
  await waitText(s, `Restore into ${TARGET}`);
  await click(s, await byText(s, 'button', 'File…'));
  await waitText(s, 'Detected: Custom archive');
  await screenshot(s, 'tools-restore-ready');
  // the button turns usable once the client tools and the target database have been read
  await s.waitFor(
    `return [...document.querySelectorAll('.dialog-footer button')].some((b) => b.textContent.trim() === 'Restore' && !b.disabled);`,
  );
  await click(s, await byText(s, '.dialog-footer button', 'Restore'));
  await waitText(s, 'Restored in', 60000);
  await screenshot(s, 'tools-restore-done');
  assert.equal(psql('SELECT count(*), sum(total) FROM orders', TARGET).trim(), '5000|18753750.0');
  await click(s, await byText(s, '.dialog-footer button', 'Close'));
});

test('a .sql file with a failing statement lists the failure', { skip }, async () => {
  const s = app.session;
  const script = path.join(home.root, 'seed.sql');
  fs.writeFileSync(script, 'CREATE TABLE seeded (x int);\nINSERT INTO seeded VALUES (1);\nSELECT * FROM no_such_table;\nINSERT INTO seeded VALUES (2);\n');
  answer(script);
  await rowMenuEntry(s, TARGET, 'Run SQL file...');
  await click(s, await byText(s, 'button', 'Choose file...'));
  await waitText(s, 'seed.sql');
  await click(s, await byText(s, 'button', 'Continue'));
  await screenshot(s, 'tools-sql-file-setup');
  await click(s, await byText(s, 'button', 'Run file'));
  await click(s, await byText(s, '.dialog-footer button', 'Run'));
  await waitText(s, 'Ran 4 statements with 1 error.', 60000);
  await waitText(s, 'relation "no_such_table" does not exist');
  await byCss(s, '.script-errors li');
  await screenshot(s, 'tools-sql-file-done');
  assert.equal(psql('SELECT count(*) FROM seeded', TARGET).trim(), '2');
});
