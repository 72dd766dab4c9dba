// The quick-open palette, the schema diagram and SQL completion in the real app against PostgreSQL
// on loopback: Ctrl+K finds and opens a table, a table's structure view opens the diagram around it,
// the diagram is saved as SVG through the save dialog, and completion offers a named table's columns.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  ELEMENT,
  KEY,
  byCss,
  byText,
  chord,
  click,
  openTable,
  press,
  screenshot,
  skipWithoutPg as skip,
  typeSql,
  typed,
  until,
} from './lib/ui.mjs';

const SCHEMA = 'e2e_diagram';
const setupSql = `DROP SCHEMA IF EXISTS ${SCHEMA} CASCADE; DROP SCHEMA IF EXISTS e2e_diagram_ref CASCADE;
  CREATE SCHEMA ${SCHEMA}; CREATE SCHEMA e2e_diagram_ref;
  CREATE TABLE e2e_diagram_ref.currencies (code text PRIMARY KEY);
  CREATE TABLE ${SCHEMA}.customers (id int PRIMARY KEY, "Full Name" text NOT NULL);
  CREATE TABLE ${SCHEMA}.orders (id int PRIMARY KEY, customer_id int REFERENCES ${SCHEMA}.customers,
    currency text REFERENCES e2e_diagram_ref.currencies, placed_at timestamptz);
  CREATE TABLE ${SCHEMA}.line_items (id int PRIMARY KEY, order_id int REFERENCES ${SCHEMA}.orders, qty int);
  CREATE TABLE ${SCHEMA}."a<b&c" (id int PRIMARY KEY);`;

/**
 * The element matching `css` and reading `text` that is on top where it is drawn (views of other tabs stay
 * mounted behind), once it stands still: a view that measures itself may move it right after it appears.
 */
async function shownByText(s, css, text) {
  let last = null;
  const found = await until(`${css} reading "${text}" on screen`, async () => {
    const hit = await s.execute(
      `const e = [...document.querySelectorAll(arguments[0])].find((el) => {
         if (el.textContent.trim() !== arguments[1]) return false;
         const r = el.getBoundingClientRect();
         return r.width > 0 && el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
       });
       if (!e) return null;
       const r = e.getBoundingClientRect();
       return { e, at: [r.x, r.y, r.width, r.height].join() };`, css, text);
    const still = hit && last && hit.at === last;
    last = hit?.at ?? null;
    return still ? hit.e : false;
  });
  return found[ELEMENT];
}

const boxes = (s) => s.execute(`return [...document.querySelectorAll('[data-diagram-box]')].map((b) => b.getAttribute('data-diagram-box'));`);

test('the palette opens a table, its structure view opens the diagram, and the diagram saves as SVG', { skip }, async () => {
  const answerDir = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'pelmora-e2e-svg-'));
  const answer = path.join(answerDir, 'answer.txt');
  const svgPath = path.join(answerDir, 'shop diagram.svg');
  fs.writeFileSync(answer, `${svgPath}\n`);
  const ctx = await openTable('palette', { schema: SCHEMA, table: 'customers', setupSql, env: { PELMORA_TEST_DIALOG_ANSWER_FILE: answer } });
  const { s } = ctx;
  try {
    // Ctrl+K, part of a table's name, Enter: that table opens.
    await press(s, chord([KEY.ctrl], 'k'));
    const input = await byCss(s, 'input[placeholder="Search tables, scripts and actions"]');
    await press(s, typed('line_it'));
    await until('the palette to list line_items alone', async () =>
      JSON.stringify(await s.execute(`return [document.querySelector('.quick-open-input').value,
        [...document.querySelectorAll('[cmdk-item] .quick-open-label')].map((e) => e.textContent)];`)) ===
      JSON.stringify(['line_it', [`${SCHEMA}.line_items`]]));
    await screenshot(s, 'palette-results');
    assert.ok(input);
    await press(s, [['down', KEY.enter], ['up', KEY.enter]]);
    await s.waitFor(`return !document.querySelector('.quick-open') && document.querySelector('[role=tab][aria-selected=true]')?.textContent.includes('line_items');`);
    await s.waitFor('return !!document.querySelector(".table-data .status-range");', 30000);

    // The structure view's Diagram button: the diagram around line_items, with its neighbour orders and
    // the stub of the other schema's table that orders references.
    await click(s, await shownByText(s, '.segment', 'Structure'));
    await click(s, await shownByText(s, 'button', 'Diagram'));
    await byCss(s, 'svg[aria-label="Schema diagram"]', 30000);
    await until('the boxes around line_items', async () => JSON.stringify((await boxes(s)).sort()) === JSON.stringify(['e2e_diagram_ref.currencies', 'line_items', 'orders']));
    assert.ok(await byText(s, '.segment', 'Around line_items'));

    // All tables: the layers, the stub of the other schema's table, the isolated table.
    await click(s, await byText(s, '.segment', 'All tables (4)'));
    await until('every box', async () =>
      JSON.stringify((await boxes(s)).sort()) === JSON.stringify(['a<b&c', 'customers', 'e2e_diagram_ref.currencies', 'line_items', 'orders']));
    await screenshot(s, 'diagram-tab');

    // Export SVG: the save dialog (answered by the test switch) offers "{database}-{schema}.svg".
    await click(s, await byCss(s, 'button[title="Save the diagram as an SVG file"]'));
    await until('the SVG file', () => fs.existsSync(svgPath) && fs.readFileSync(svgPath, 'utf8').trim().endsWith('</svg>'));
    const request = JSON.parse(fs.readFileSync(`${answer}.request.json`, 'utf8'));
    assert.match(request.options.defaultPath, new RegExp(`-${SCHEMA}\\.svg$`));
    await byText(s, '.toast-title', 'Diagram exported');
    const svg = fs.readFileSync(svgPath, 'utf8');
    const parsed = await s.execute(
      `const doc = new DOMParser().parseFromString(arguments[0], 'image/svg+xml');
       if (doc.getElementsByTagName('parsererror').length) return 'not XML';
       return [...doc.querySelectorAll('text')].map((t) => t.textContent);`,
      svg,
    );
    assert.ok(Array.isArray(parsed), String(parsed));
    for (const name of ['customers', 'orders', 'line_items', 'a<b&c', 'e2e_diagram_ref.currencies', 'Full Name']) assert.ok(parsed.includes(name), name);
  } catch (e) {
    try { await screenshot(s, 'failed-palette-diagram'); } catch { /* the app may be gone */ }
    throw e;
  } finally {
    await ctx.close();
    fs.rmSync(answerDir, { recursive: true, force: true });
  }
});

test('completion offers the columns of the table a statement names', { skip }, async () => {
  const ctx = await openTable('completion', { schema: SCHEMA, table: 'orders', setupSql });
  const { s } = ctx;
  try {
    await click(s, await byText(s, '.segment', 'SQL'));
    await byCss(s, '.console-editor .view-lines', 30000);
    await typeSql(s, `SELECT  FROM ${SCHEMA}.orders`);
    // Back after "SELECT ", then ask for suggestions.
    await press(s, [['down', KEY.home], ['up', KEY.home], ...Array.from({ length: 7 }, () => [['down', '\uE014'], ['up', '\uE014']]).flat()]);
    await press(s, chord([KEY.ctrl], ' '));
    const labels = () => s.execute(`return [...document.querySelectorAll('.suggest-widget.visible .monaco-list-row')]
      .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
      .map((r) => r.querySelector('.label-name')?.textContent ?? '');`);
    await until('the columns of orders first', async () => {
      const got = await labels();
      return JSON.stringify(got.slice(0, 4)) === JSON.stringify(['currency', 'customer_id', 'id', 'placed_at']) ? got : false;
    });
    await screenshot(s, 'completion-list');
  } catch (e) {
    try { await screenshot(s, 'failed-completion'); } catch { /* the app may be gone */ }
    throw e;
  } finally {
    await ctx.close();
  }
});
