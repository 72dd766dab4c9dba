// The Assistant in the real app, with stand-in claude and codex programs on the app's PATH that
// talk to the app's own tool server: setup from the detected agents, a streamed answer with a tool
// step, an approval for reading row values, Stop, and the inline Assistant in a table's SQL view
// (a script proposal with its added lines) and data view (a condition with its dry-run count).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { installStandinAgents } from './lib/agents.mjs';
import { byCss, byText, click, editorText, fill, openSqlView, openTable, screenshot, waitText, skipWithoutPg as skip } from './lib/ui.mjs';

let ctx;

before(async () => {
  if (skip) return;
  ctx = await openTable('assistant', {
    schema: 'e2e',
    table: 'items',
    setupSql: `DROP SCHEMA IF EXISTS e2e CASCADE; CREATE SCHEMA e2e;
      CREATE TABLE e2e.items (id int PRIMARY KEY, name text);
      INSERT INTO e2e.items SELECT i, 'item ' || i FROM generate_series(1, 40) i;`,
  });
  installStandinAgents(ctx.home);
});

after(async () => {
  await ctx?.close();
});

const panelText = (s) => s.execute('return document.querySelector(".assistant-panel")?.innerText ?? "";');
const send = async (s, text) => fill(s, '#assistant-input', text);

test('setup finds the agents on the PATH and starts a session on the open table', { skip }, async () => {
  const s = ctx.s;
  await click(s, await byText(s, '.btn', 'Assistant'));
  await waitText(s, 'Set up the Assistant');
  await waitText(s, 'Found · uses your Claude Code sign-in');
  const text = await panelText(s);
  assert.match(text, /Claude Code 2\.1\.3/);
  assert.match(text, /Codex 0\.58\.0/);
  assert.ok(text.includes(`${ctx.home.bin}/claude`), text);
  await screenshot(s, 'assistant-setup');
  await click(s, await byText(s, '.assistant-footer .btn', 'Start with Claude Code'));
  await waitText(s, 'Ask about');
  assert.match(await panelText(s), /e2e\.items/);
});

test('an answer streams in after a tool step; reading rows waits for approval', { skip }, async () => {
  const s = ctx.s;
  await send(s, 'How many tables are there?');
  await waitText(s, 'You asked: How many tables are there?');
  await s.waitFor('return !!document.querySelector(".assistant-step.is-ok");', 20000);
  await s.waitFor('return !document.querySelector(".assistant-status");', 20000);

  await send(s, 'rows please');
  await byCss(s, '[role=group][aria-label="Permission request"]');
  assert.match(await panelText(s), /Claude Code wants to read 3 rows from \S+\. Their values will be sent to Anthropic\./);
  assert.match(await panelText(s), /Waiting for your answer above/);
  await screenshot(s, 'assistant-approval');
  await click(s, await byText(s, '[aria-label="Permission request"] .btn', 'Allow once'));
  await waitText(s, 'The first rows:');
  assert.equal(await s.execute('return document.querySelectorAll("[aria-label=\'Permission request\']").length;'), 0);
});

test('Stop ends a running turn', { skip }, async () => {
  const s = ctx.s;
  await send(s, 'hang on');
  await waitText(s, 'Thinking about it');
  await click(s, await byText(s, '.assistant-composer .btn', 'Stop'));
  await waitText(s, 'Stopped. Nothing was changed.');
  await s.waitFor('return !!document.querySelector(".assistant-composer button[aria-label=Send]");', 10000);
});

test('a SQL proposal shows in the editor with its added line; Accept puts it in the console', { skip }, async () => {
  const s = ctx.s;
  await openSqlView(s);
  const before = await editorText(s);
  await click(s, await byCss(s, 'button[title="Ask the Assistant to change this SQL (Ctrl I)"]'));
  await fill(s, 'input[aria-label="Describe the change"]', 'add a count of the items');
  await waitText(s, '1 line added', 30000);
  await byCss(s, '.console-editor .assistant-added-line');
  const run = await byCss(s, 'button[title="Accept or reject the proposal first"]');
  assert.equal(
    await s.execute('return arguments[0].disabled;', {
      'element-6066-11e4-a52e-4f735466cecf': run,
    }),
    true,
  );
  assert.match(await editorText(s), /select count\(\*\) from e2e\.items;/);
  await screenshot(s, 'assistant-inline-sql');
  await click(s, await byText(s, '.inline-assist .btn', 'Accept ⏎'));
  await s.waitFor('return !document.querySelector(".inline-assist");', 10000);
  const after = await editorText(s);
  assert.ok(after.startsWith(before.trimEnd()), after);
  assert.match(after, /select count\(\*\) from e2e\.items;/);
  await s.waitFor(
    'return !!document.querySelector(\'button[title="Run the statement at the caret, or the selection (Ctrl ⏎)"]:not(:disabled)\');',
    10000,
  );
});

test('a condition proposal shows its dry-run count, and Accept filters the table', { skip }, async () => {
  const s = ctx.s;
  await click(s, await byText(s, '.segment', 'Data'));
  await click(s, await byCss(s, 'button[aria-label="Ask the Assistant for a condition"]'));
  await fill(s, 'input[aria-label="Describe the condition"]', 'only the first three');
  await waitText(s, '3 rows match', 30000);
  assert.match(await s.execute('return document.querySelector("[title=\'Proposed condition\']")?.textContent ?? "";'), /id <= 3/);
  await click(s, await byText(s, '.inline-assist .btn', 'Accept ⏎'));
  await waitText(s, 'showing 1–3');
  assert.equal(await s.execute('return document.querySelector("input[aria-label=where]").value;'), 'id <= 3');
});

test('the settings view lists what the agent may read', { skip }, async () => {
  const s = ctx.s;
  await click(s, await byCss(s, '.assistant-header button[aria-label=More]'));
  await click(s, await byText(s, '.menu-item', 'Assistant settings…'));
  await waitText(s, 'Assistant settings');
  await waitText(s, 'of 1 connections allowed');
  assert.match(await panelText(s), /1\s*of 1 connections allowed/);
  await screenshot(s, 'assistant-settings');
});
