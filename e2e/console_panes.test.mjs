// Consoles side by side in the real app against PostgreSQL on loopback: at the two-column and 2 × 2
// layouts every control of the console and table toolbars stays on screen and clickable, and closing a
// console or disconnecting with typed SQL that isn't saved asks first, and declining keeps everything.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  KEY,
  PG,
  byCss,
  byText,
  chord,
  click,
  openTable,
  press,
  rowMenuEntry,
  screenshot,
  skipWithoutPg as skip,
  typed,
  until,
  waitText,
} from './lib/ui.mjs';

const SCHEMA = 'h15_panes';
const setupSql = `DROP SCHEMA IF EXISTS ${SCHEMA} CASCADE; CREATE SCHEMA ${SCHEMA};
  CREATE TABLE ${SCHEMA}.items (id int PRIMARY KEY, name text);
  INSERT INTO ${SCHEMA}.items SELECT i, 'item ' || i FROM generate_series(1, 20) i;`;

const tabCount = (s) => s.execute(`return document.querySelectorAll('[role=tablist][aria-label="Open tabs"] [role=tab]').length;`);

/** Every control of the shown toolbars that is cut off by its pane or the window, or covered where a click lands. */
const hiddenControls = (s) =>
  s.execute(`const out = [];
    const bars = [...document.querySelectorAll('.console-toolbar, .table-tab-toolbar, .filter-bar, .status-line')]
      .filter((b) => b.getClientRects().length > 0);
    for (const bar of bars) {
      const pane = bar.closest('.pane-body') ?? document.body;
      const box = pane.getBoundingClientRect();
      for (const c of bar.querySelectorAll('button, input, [role=button]')) {
        if (c.getClientRects().length === 0 || c.closest('.sr-only')) continue;
        const r = c.getBoundingClientRect();
        const name = (c.getAttribute('aria-label') || c.title || c.textContent || c.tagName).trim().slice(0, 40);
        const inside = r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5
          && r.right <= innerWidth && r.bottom <= innerHeight;
        if (!inside) { out.push(name + ': outside its pane'); continue; }
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        if (!hit || !(c === hit || c.contains(hit) || hit.contains(c))) out.push(name + ': covered by ' + (hit ? hit.className || hit.tagName : 'nothing'));
      }
    }
    return { bars: bars.length, out };`);

async function chooseLayout(s, label) {
  await click(s, await byCss(s, 'button[aria-label="Split the editor"]'));
  await click(s, await byText(s, '.layout-option-label', label));
  await s.waitFor(`return !document.querySelector('.layout-picker');`);
}

/** Fills every empty pane with a tab it offers. */
async function fillPanes(s) {
  await until('every pane filled', async () => {
    const left = await s.execute(`const row = document.querySelector('.empty-pane .pane-tab-row'); if (row) row.click(); return !!row;`);
    return !left;
  });
}

/** Types into the console editor of tab `id` (it must be in a pane). */
async function typeInto(s, id, text) {
  await click(s, await byCss(s, `[data-console-editor="${id}"] .view-lines`));
  await press(s, [...chord([KEY.ctrl], 'a'), ['down', KEY.del], ['up', KEY.del], ...typed(text)]);
}

const question = (s) =>
  s.execute(`const d = [...document.querySelectorAll('[role=dialog]')].find((e) => e.textContent.includes('Discard unsaved changes?'));
    return d ? d.querySelector('.dialog-body')?.textContent.trim() ?? d.textContent : null;`);

async function answer(s, label) {
  await click(s, await byText(s, '[role=dialog] button', label));
  await s.waitFor(`return ![...document.querySelectorAll('[role=dialog]')].some((e) => e.textContent.includes('Discard unsaved changes?'));`);
}

test('toolbars fit the panes; closing or disconnecting asks before unsaved SQL is lost', { skip }, async () => {
  const ctx = await openTable('panes', { schema: SCHEMA, table: 'items', setupSql });
  const s = ctx.s;
  try {
    for (let i = 2; i <= 4; i++) {
      await rowMenuEntry(s, PG.db, `Open SQL console on ${PG.db}`);
      await until(`${i} tabs`, async () => (await tabCount(s)) === i);
    }

    // 2 × 2: a table's data view and three consoles, each toolbar whole.
    await chooseLayout(s, 'Grid 2 × 2');
    await fillPanes(s);
    await until('four panes drawn', async () =>
      (await s.execute(`return document.querySelectorAll('.pane-body .console-toolbar').length === 3 && !!document.querySelector('.pane-body .filter-bar');`)));
    await byCss(s, '.pane-body .console-editor .view-lines', 30000);

    // With the code editor loaded, its own cancellations stay out of the log; other rejections still reach it.
    await s.execute(`Promise.reject(Object.assign(new Error('Canceled'), { name: 'Canceled' }));
      setTimeout(() => Promise.reject(new Error('e2e marker after a cancellation')), 0);`);
    await until('the marker in the log', () => ctx.home.log().includes('Unhandled promise rejection: Error: e2e marker after a cancellation'));
    assert.ok(!ctx.home.log().includes('Canceled: Canceled'), ctx.home.log().slice(-2000));

    const grid = await hiddenControls(s);
    await screenshot(s, 'panes-grid-toolbars');
    assert.ok(grid.bars >= 6, JSON.stringify(grid));
    assert.deepEqual(grid.out, []);
    // Run in each console sits inside the window.
    const runs = await s.execute(`return [...document.querySelectorAll('.console-toolbar button[title^="Run the statement"]')]
      .map((b) => { const r = b.getBoundingClientRect(); return r.right <= innerWidth && r.bottom <= innerHeight && r.width > 0; });`);
    assert.deepEqual(runs, [true, true, true]);

    await chooseLayout(s, '2 columns');
    await until('two panes drawn', async () => (await s.execute(`return document.querySelectorAll('.pane-body .console-toolbar, .pane-body .table-tab-toolbar').length;`)) === 2);
    const cols = await hiddenControls(s);
    await screenshot(s, 'panes-cols2-toolbars');
    assert.deepEqual(cols.out, []);

    // Typed SQL in a console: closing it asks; Cancel keeps it, Discard closes it.
    const consoles = await s.execute(`return [...document.querySelectorAll('.pane-body [data-console-editor]')].map((e) => e.dataset.consoleEditor);`);
    assert.ok(consoles.length >= 1, JSON.stringify(consoles));
    await typeInto(s, consoles[0], 'select 1;');
    const closeDirty = `[role=tab]:has(.tab-dirty) button[data-tab-close]`;
    await click(s, await byCss(s, closeDirty));
    const asked = await until('the question', () => question(s));
    assert.match(asked, /^1 console\(s\) have changes that aren't saved: \S+ console( \d)?\. Close without saving\?$/);
    await screenshot(s, 'panes-discard-question');
    await answer(s, 'Cancel');
    assert.equal(await tabCount(s), 4);
    await click(s, await byCss(s, closeDirty));
    await until('the question', () => question(s));
    await answer(s, 'Discard');
    await until('the console closed', async () => (await tabCount(s)) === 3);

    // Disconnecting from the Explorer asks once for every unsaved console of the connection.
    await showTabs(s);
    const more = await s.execute(`return [...document.querySelectorAll('.pane-body [data-console-editor]')].map((e) => e.dataset.consoleEditor);`);
    await typeInto(s, more[0], 'select 2;');
    await until('the unsaved mark', async () => (await s.execute(`return document.querySelectorAll('.tab-dirty').length;`)) === 1);
    await rowMenuEntry(s, 'E2E server', 'Disconnect');
    assert.match(await until('the question', () => question(s)), /^1 console\(s\) have changes that aren't saved: /);
    await answer(s, 'Cancel');
    assert.equal(await tabCount(s), 3);
    await waitText(s, 'items');
    await rowMenuEntry(s, 'E2E server', 'Disconnect');
    await until('the question', () => question(s));
    await answer(s, 'Discard');
    await s.waitFor('return !!document.querySelector(".start-page");', 30000);
  } catch (e) {
    await screenshot(s, 'failed-panes').catch(() => {});
    throw e;
  } finally {
    await ctx.close();
  }
});

/** Puts consoles into the panes left empty by a closed tab. */
async function showTabs(s) {
  await fillPanes(s);
  await byCss(s, '.pane-body .console-editor .view-lines', 30000);
}
