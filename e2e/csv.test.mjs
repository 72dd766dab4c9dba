// CSV import through the dialog and exports of results to files, in the real app.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  RUN, byCss, byText, click, fill, openSqlView, openTable, outputRows, psql, screenshot, skipWithoutPg, typeSql, until,
} from './lib/ui.mjs';

const skip = skipWithoutPg;

async function withTable(name, options, body) {
  const ctx = await openTable(name, options);
  try {
    await body(ctx.s);
  } catch (e) {
    await screenshot(ctx.s, `${name}-failure`).catch(() => {});
    throw new Error(`${e.message}\n--- app log ---\n${ctx.home.log().slice(-4000)}`);
  } finally {
    await ctx.close();
  }
}

function answerFiles() {
  const dir = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'pelmora-e2e-csv-'));
  const answer = path.join(dir, 'answer.txt');
  return { dir, answer, choose: (p) => fs.writeFileSync(answer, `${p}\n`), remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

test('a CSV file is imported into a table through the dialog', { skip }, async () => {
  const files = answerFiles();
  const csv = path.join(files.dir, 'people.csv');
  fs.writeFileSync(csv, 'NAME;id;note\n"Ada; Lovelace";1;first\nAlan;2;\n"Grace ""Amazing""";3;"two\nlines"\n');
  files.choose(csv);
  try {
    await withTable('csv-import', {
      schema: 'e2e_csv',
      table: 'people',
      env: { PELMORA_TEST_DIALOG_ANSWER_FILE: files.answer },
      setupSql: `DROP SCHEMA IF EXISTS e2e_csv CASCADE; CREATE SCHEMA e2e_csv;
        CREATE TABLE e2e_csv.people (id int PRIMARY KEY, name text NOT NULL, note text,
          added timestamptz DEFAULT now());`,
    }, async (s) => {
      await click(s, await byCss(s, 'button[title="Load a CSV file into this table"]'));
      await click(s, await byText(s, 'button', 'Choose file...'));
      // The guess reads the file with semicolons; the header maps each column by name.
      await until('the preview', async () =>
        (await s.execute(`return document.querySelectorAll('.csv-preview tbody tr').length;`)) === 3);
      const mapped = await s.execute(`return [...document.querySelectorAll('.csv-preview thead button[aria-label^="Table column"]')]
        .map((b) => b.textContent.trim());`);
      assert.deepEqual(mapped.map((t) => t.split(/\s/)[0]), ['name', 'id', 'note']);
      await screenshot(s, 'csv-import-mapping');
      await click(s, await byText(s, '.dialog-footer button', 'Import'));
      await s.waitFor(`return (document.querySelector('.csv-summary')?.textContent ?? '').startsWith('Imported 3 rows into e2e_csv.people in ');`, 30000);
      await screenshot(s, 'csv-import-done');
      assert.equal(
        psql(`SELECT string_agg(id || '|' || name || '|' || coalesce(note, 'NULL'), ',' ORDER BY id) FROM e2e_csv.people`),
        '1|Ada; Lovelace|first,2|Alan|NULL,3|Grace "Amazing"|two\nlines\n');
      await click(s, await byText(s, '.dialog-footer button', 'Done'));
      await s.waitFor(`return !document.querySelector('.csv-setup, .csv-summary');`);
    });
  } finally {
    files.remove();
  }
});

test('a console result and the filtered rows of a table are exported to files', { skip }, async () => {
  const files = answerFiles();
  try {
    await withTable('csv-export', {
      schema: 'e2e_export',
      table: 'items',
      env: { PELMORA_TEST_DIALOG_ANSWER_FILE: files.answer },
      setupSql: `DROP SCHEMA IF EXISTS e2e_export CASCADE; CREATE SCHEMA e2e_export;
        CREATE TABLE e2e_export.items (id int PRIMARY KEY, label text, price numeric, ok boolean);
        INSERT INTO e2e_export.items VALUES (1, 'plain', 1.50, true), (2, 'comma, "quoted"', NULL, false),
          (3, 'żółw', 10, NULL);`,
    }, async (s) => {
      // The table's Export menu writes every row the filter matches, as JSON.
      await fill(s, 'input[aria-label="where"]', 'id >= 2');
      const json = path.join(files.dir, 'items.json');
      files.choose(json);
      await click(s, await byCss(s, 'button[title="Export rows to CSV or JSON"]'));
      await click(s, await byText(s, '[role=menuitem]', 'JSON'));
      await until('the JSON file', () => fs.existsSync(json));
      assert.equal(fs.readFileSync(json, 'utf8'),
        '[\n  {"id": 2, "label": "comma, \\"quoted\\"", "price": null, "ok": false},\n' +
        '  {"id": 3, "label": "żółw", "price": 10, "ok": null}\n]\n');

      // A console result is exported with the rows it holds, as CSV.
      await openSqlView(s);
      await typeSql(s, 'SELECT id, label, price FROM e2e_export.items ORDER BY id');
      await click(s, await byCss(s, RUN));
      await until('the result', async () => (await outputRows(s)).length === 3);
      const out = path.join(files.dir, 'result.csv');
      files.choose(out);
      await click(s, await byCss(s, 'button[title="Export this result"]'));
      await click(s, await byText(s, '[role=menuitem]', 'CSV'));
      await until('the CSV file', () => fs.existsSync(out));
      assert.equal(fs.readFileSync(out, 'utf8'), 'id,label,price\n1,plain,1.50\n2,"comma, ""quoted""",\n3,żółw,10\n');
      await s.waitFor(`return [...document.querySelectorAll('[data-sonner-toast]')].some((t) => t.textContent.includes('Exported 3 rows'));`);
    });
  } finally {
    files.remove();
  }
});
