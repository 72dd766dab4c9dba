// Helpers for driving the page of the real app: finding elements, typing, the code editor,
// psql on the test server, screenshots, and a started app with a saved connection.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';
import { AppHome, launch } from './app.mjs';
import { sleep } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

export const PG = {
  host: process.env.PELMORA_TEST_PG_HOST,
  port: process.env.PELMORA_TEST_PG_PORT,
  db: process.env.PELMORA_TEST_PG_DB,
  user: process.env.PELMORA_TEST_PG_USER,
  password: process.env.PELMORA_TEST_PG_PASSWORD,
  ca: process.env.PELMORA_TEST_PG_CA,
};
export const skipWithoutPg = PG.host ? false : 'needs the test PostgreSQL (run inside scripts/services.sh run)';

/** WebKit's WebDriver key of an element reference. */
export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/** Where screenshots go: PELMORA_E2E_SCREENSHOTS, else e2e/screenshots. */
export const SCREENSHOTS = process.env.PELMORA_E2E_SCREENSHOTS || path.resolve(here, '../screenshots');

export function psql(sql, database = PG.db) {
  const r = spawnSync('psql', ['-h', PG.host, '-p', PG.port, '-U', PG.user, '-d', database, '-qAtX', '-v', 'ON_ERROR_STOP=1', '-c', sql], {
    env: { ...process.env, PGPASSWORD: PG.password },
    encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error(`psql failed: ${r.stderr}`);
  return r.stdout;
}

/**
 * How long a test waits for the page to reach a state before it gives up: a bound for a loaded two-core
 * machine, never a pause (every wait ends as soon as the state is there).
 */
export const WAIT_MS = 30000;

/** Polls a condition in node (not in the page) until it holds. */
export async function until(what, check, timeoutMs = WAIT_MS) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await sleep(150);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

/** The visible element matching `selector` whose trimmed text is `text`. */
export async function byText(s, selector, text, timeoutMs = WAIT_MS) {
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

/** The first visible element matching `css`. */
export async function byCss(s, css, timeoutMs = WAIT_MS) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const el = await s.execute('return [...document.querySelectorAll(arguments[0])].find((e) => e.getClientRects().length > 0) || null;', css);
    if (el) return el[ELEMENT];
    await sleep(100);
  }
  throw new Error(`no element ${css}`);
}

/**
 * Why an element cannot take a user's click or keys yet, or null when it can: it must be in the page, laid
 * out and visible, not disabled (itself, by aria-disabled or by a disabled fieldset) and, for a click, be what
 * the pointer hits at its centre (no dialog overlay still fading out over it).
 */
const NOT_READY = `const e = arguments[0], forClick = arguments[1];
  if (!e.isConnected) return 'gone from the page';
  if (e.getClientRects().length === 0) return 'not displayed';
  const style = getComputedStyle(e);
  if (style.visibility !== 'visible') return 'hidden';
  if (e.disabled || e.closest('[aria-disabled=true], fieldset:disabled')) return 'disabled';
  if (!forClick) return null;
  e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  const r = e.getBoundingClientRect();
  const x = Math.min(Math.max(r.left + r.width / 2, 0), innerWidth - 1);
  const y = Math.min(Math.max(r.top + r.height / 2, 0), innerHeight - 1);
  const top = document.elementFromPoint(x, y);
  if (top && top !== e && !e.contains(top) && !top.contains(e)) return 'covered by ' + top.tagName.toLowerCase() + (top.className ? '.' + String(top.className).split(' ')[0] : '');
  return null;`;

/** Waits until the element can take a click (or keys), as the page's real state says; answers why not on time-out. */
export async function whenReady(s, id, { forClick = true, timeoutMs = WAIT_MS } = {}) {
  const end = Date.now() + timeoutMs;
  let why;
  while (Date.now() < end) {
    why = await s.execute(NOT_READY, { [ELEMENT]: id }, forClick);
    if (why === null) return;
    if (why === 'gone from the page') break;
    await sleep(100);
  }
  throw new Error(`the element never became usable: ${why}`);
}

const settling = (e) => /not interactable|intercepted|stale element/i.test(e.message);

/** Runs a WebDriver element command once the element is usable; a page still settling under load gets retried. */
async function onReady(s, id, forClick, command, timeoutMs = WAIT_MS) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    await whenReady(s, id, { forClick, timeoutMs: Math.max(end - Date.now(), 1000) });
    try {
      return await command();
    } catch (e) {
      if (!settling(e) || Date.now() > end) throw e;
    }
  }
}

/** Clicks an element as a user would: once it is displayed, enabled and not covered. */
export const click = (s, id, timeoutMs) => onReady(s, id, true, () => s.cmd('POST', `/element/${id}/click`, {}), timeoutMs);
/** Types into an element once it is displayed and enabled. */
export const type = (s, id, text, timeoutMs) => onReady(s, id, false, () => s.cmd('POST', `/element/${id}/value`, { text }), timeoutMs);
export const waitText = (s, text, timeoutMs = WAIT_MS) =>
  s.waitFor(`return document.body.innerText.includes(${JSON.stringify(text)});`, timeoutMs);

/** Opens the context menu of an Explorer row as a right-click does. */
export async function openRowMenu(s, label) {
  const row = await byText(s, '[role=treeitem] .tree-label', label);
  await s.execute(
    `const row = arguments[0].closest('[role=treeitem]'); const r = row.getBoundingClientRect();
     row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 8, button: 2 }));`,
    { [ELEMENT]: row },
  );
  await byCss(s, '[role=menu]');
}

/** Chooses `entry` in the context menu of an Explorer row. */
export async function rowMenuEntry(s, label, entry) {
  await openRowMenu(s, label);
  await click(s, await byText(s, '[role=menuitem] .menu-label', entry));
}

/** Replaces the text of an input, then presses Enter unless `enter` is false (a form field). */
export async function fill(s, css, text, { enter = true } = {}) {
  const id = await byCss(s, css);
  await click(s, id);
  // Modifiers stay down until the end of one typing request: select all in a request of its own.
  await type(s, id, '\uE009a');
  await type(s, id, `\uE003${text}${enter ? '\uE007' : ''}`);
}

// While a snapshot is pending, the page repaints one transparent pixel every frame. The driver's snapshot
// waits until the web process has painted after the request; a web view drawing without compositing
// answers that wait only with a paint that has something to draw, so on a page at rest the snapshot would
// never come. The pixel changes between two fully transparent colours: nothing visible changes.
const REPAINT_START = `
  if (!window.__pelmoraSnapshotPixel) {
    const pixel = document.createElement('div');
    pixel.setAttribute('aria-hidden', 'true');
    pixel.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647;';
    document.documentElement.appendChild(pixel);
    const state = (window.__pelmoraSnapshotPixel = { pixel, frame: 0, on: true });
    const tick = () => {
      if (!state.on) return;
      state.frame += 1;
      pixel.style.backgroundColor = state.frame % 2 ? 'rgba(255, 255, 255, 0)' : 'rgba(0, 0, 0, 0)';
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }
  return true;`;
const REPAINT_STOP = `
  const state = window.__pelmoraSnapshotPixel;
  if (state) {
    state.on = false;
    state.pixel.remove();
    delete window.__pelmoraSnapshotPixel;
  }
  return true;`;

/**
 * Saves a screenshot as SCREENSHOTS/<name>.png and answers it in base64. A snapshot not given in 20 s is
 * reported and answered as null.
 */
export async function screenshot(s, name) {
  await s.execute(REPAINT_START);
  let data;
  try {
    data = await Promise.race([s.cmd('GET', '/screenshot'), sleep(20000).then(() => null)]);
  } finally {
    await s.execute(REPAINT_STOP).catch(() => {});
  }
  if (data === null) {
    console.log(`# screenshot ${name}: the driver gave no snapshot in 20 s`);
    return null;
  }
  const png = Buffer.from(data, 'base64');
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  fs.writeFileSync(path.join(SCREENSHOTS, `${name}.png`), png);
  return data;
}

export const KEY = { ctrl: '\uE009', shift: '\uE008', enter: '\uE007', escape: '\uE00C', home: '\uE011', end: '\uE010', del: '\uE017' };

/** Presses keys in the focused element; a modifier stays down until its own "up" in the list. */
export async function press(s, steps) {
  const actions = [];
  for (const [kind, key] of steps) actions.push({ type: kind === 'down' ? 'keyDown' : 'keyUp', value: key });
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await s.cmd('DELETE', '/actions');
}

/** Key steps that type text; a line break closes any suggestion first, then starts a new line. */
export const typed = (text) =>
  [...text].flatMap((c) => (c === '\n' ? [['down', KEY.escape], ['up', KEY.escape], ['down', KEY.enter], ['up', KEY.enter]] : [['down', c], ['up', c]]));

/** A key with modifiers held around it. */
export const chord = (mods, key) => [...mods.map((m) => ['down', m]), ['down', key], ['up', key], ...[...mods].reverse().map((m) => ['up', m])];

/** The code editor's text as the page holds it, lines joined with "\n". */
export const editorText = (s) =>
  s.execute(`return [...document.querySelectorAll('.console-editor .view-line')]
    .map((l) => ({ top: parseFloat(l.style.top) || 0, text: l.textContent.replace(/\\u00a0/g, ' ') }))
    .sort((a, b) => a.top - b.top).map((l) => l.text).join('\\n');`);

/**
 * Replaces the console's text by typing into the code editor. Brackets and quotes that the editor
 * closes by itself are typed over, so the text ends as written; lines are not indented by the editor
 * as long as each line starts at column 1 in `sql`.
 */
export async function typeSql(s, sql) {
  await click(s, await byCss(s, '.console-editor .view-lines'));
  await press(s, [...chord([KEY.ctrl], 'a'), ['down', KEY.del], ['up', KEY.del], ...typed(sql)]);
  const want = sql.replace(/\s+$/, '');
  await until(`the editor to read ${JSON.stringify(want)}`, async () => {
    const text = (await editorText(s)).replace(/[ \t]+$/gm, '').replace(/\s+$/, '');
    return text === want ? text : false;
  }, 15000).catch(async (e) => {
    throw new Error(`${e.message}; editor has ${JSON.stringify(await editorText(s))}`);
  });
}

/** The cells of the output's result grid, row by row. */
export const outputRows = (s) =>
  s.execute(`return [...document.querySelectorAll('.console-output tr[data-row]')]
    .map((tr) => [...tr.querySelectorAll('td.grid-cell')].map((c) => c.textContent));`);

/** The header texts of the output's result grid. */
export const outputColumns = (s) =>
  s.execute(`return [...document.querySelectorAll('.console-output th .grid-col-name')].map((h) => h.textContent);`);

/** The output area's status line. */
export const outputStatus = (s) => s.execute(`return document.querySelector('.console-output-status')?.textContent ?? '';`);

export const RUN = 'button[title="Run the statement at the caret, or the selection (Ctrl ⏎)"]';
export const RUN_ALL = 'button[title="Run every statement (Ctrl Shift ⏎)"]';

function descendants(root) {
  const r = spawnSync('ps', ['-e', '-o', 'pid=,ppid='], { encoding: 'utf8' });
  const pairs = (r.stdout || '').trim().split('\n').map((l) => l.trim().split(/\s+/).map(Number));
  const pids = [root];
  for (let i = 0; i < pids.length; i++) for (const [pid, ppid] of pairs) if (ppid === pids[i]) pids.push(pid);
  return pids.slice(1);
}

/**
 * Ends the app's WebDriver session and the driver. A close that does not come back in time (the driver
 * waiting on the app to go away) ends the driver and the processes it started, by their ids.
 */
export async function stopApp(app, timeoutMs = 20000) {
  const pid = app.driver.proc.pid;
  let timer;
  const stopped = await Promise.race([
    app.stop().then(() => true, () => true),
    new Promise((r) => { timer = setTimeout(() => r(false), timeoutMs); }),
  ]);
  clearTimeout(timer);
  if (stopped) return;
  if (process.env.PELMORA_E2E_TRACE) console.error(`[trace] ${new Date().toISOString()} closing the app took over ${timeoutMs} ms; ending it`);
  for (const child of descendants(pid).reverse()) {
    try { process.kill(child, 'SIGKILL'); } catch { /* already gone */ }
  }
  try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
}

/**
 * A fresh app home with a saved connection to the test server, the app started on it, connected
 * from the start page, with `schema`.`table` opened from the Explorer. `setupSql` runs first in psql.
 */
export async function openTable(name, { schema, table, setupSql = '', env = {} }) {
  if (setupSql) psql(setupSql);
  const home = new AppHome(`pelmora-e2e-${name}`);
  const app = await launch(home, { env });
  const ctx = {
    home,
    app,
    get s() { return this.app.session; },
    async close() {
      if (this.app) await stopApp(this.app);
      this.app = null;
      home.remove();
    },
  };
  try {
    const saved = await app.session.invoke('save_connection_profile', {
      input: {
        name: 'E2E server',
        source: { kind: 'manual', host: PG.host, port: Number(PG.port) },
        database: PG.db,
        username: PG.user,
        password: PG.password,
      },
    });
    assert.ok(saved.ok, JSON.stringify(saved));
    // A fresh page lists the saved profile on the start page (the backend keeps it; the page starts anew).
    const s = app.session;
    await s.cmd('POST', '/refresh', {});
    await s.waitVisible(30000);
    await click(s, await byText(s, '.start-row .start-row-label', 'E2E server', 30000));
    await s.waitFor('return !document.querySelector(".start-page");', 30000);
    await click(s, await byText(s, '[role=treeitem] .tree-label', schema, 30000));
    await click(s, await byText(s, '[role=treeitem] .tree-label', table, 30000));
    await s.waitFor('return !!document.querySelector(".table-data .status-range");', 30000);
  } catch (e) {
    const log = home.log();
    await ctx.close();
    throw new Error(`${e.message}\n--- app log ---\n${log.slice(-4000)}`);
  }
  return ctx;
}

/** Switches the open table tab to its SQL view and waits for the code editor. */
export async function openSqlView(s) {
  await click(s, await byText(s, '.segment', 'SQL'));
  await byCss(s, '.console-editor .monaco-editor', 30000);
  await byCss(s, '.console-editor .view-lines', 30000);
}

// PELMORA_E2E_TRACE=1 prints every WebDriver request that takes longer than a second.
if (process.env.PELMORA_E2E_TRACE) {
  const { Driver } = await import('./webdriver.mjs');
  const request = Driver.prototype.request;
  Driver.prototype.request = async function traced(method, p, body) {
    const t = Date.now();
    try {
      return await request.call(this, method, p, body);
    } finally {
      const ms = Date.now() - t;
      if (ms > 1000) console.error(`[trace] ${new Date().toISOString()} ${method} ${p.replace(/\/session\/[^/]+/, '')} ${ms} ms`);
    }
  };
}
