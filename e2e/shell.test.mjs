// The program starts, shows its window, answers IPC and keeps its files: driven through the real app.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { AppHome, launch, runDirect, waitForLog } from './lib/app.mjs';
import { sleep } from './lib/webdriver.mjs';

const WATCHDOG = 'the page didn\'t show the window in time; showing it';

describe('a running app', () => {
  let home;
  let app;
  before(async () => {
    home = new AppHome();
    fs.writeFileSync(path.join(home.root, 'dialog-answer'), '/tmp/chosen file.sql\n');
    app = await launch(home, { env: { PELMORA_TEST_DIALOG_ANSWER_FILE: path.join(home.root, 'dialog-answer') } });
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  test('the page showed the window itself: no watchdog warning', async () => {
    await sleep(4500);
    assert.equal(await app.session.execute('return document.visibilityState;'), 'visible');
    const log = home.log();
    assert.match(log, / INFO  \[logging\] Pelmora 0\.1\.0 starting on linux x86_64 \(release build\); logs in /);
    assert.ok(!log.includes(WATCHDOG), log);
  });

  test('commands answer JSON or the exact error texts', async () => {
    const s = app.session;
    assert.deepEqual(await s.invoke('get_sidebar_layout'), { ok: null });
    assert.deepEqual(await s.invoke('no_such_command'), { err: 'Command no_such_command not found' });
    assert.deepEqual(await s.invoke('Get_sidebar_layout'), { err: 'Command Get_sidebar_layout not found' });
    assert.deepEqual(await s.invoke('save_sidebar_layout', {}), {
      err: 'invalid args `layout` for command `save_sidebar_layout`: command save_sidebar_layout missing required key layout',
    });
    // Built inside the page so that the members keep the order the page gave them.
    const text = '{"version":1,"root":[{"type":"folder","id":"f","name":"New folder","children":[{"type":"connection","id":"c1"}]}]}';
    const saved = await s.bridge('return window.__PELMORA__.invoke("save_sidebar_layout", { layout: JSON.parse(args[0]) });', text);
    assert.deepEqual(saved, { ok: null });
    const back = await s.bridge('return JSON.stringify(await window.__PELMORA__.invoke("get_sidebar_layout"));');
    assert.deepEqual(back, { ok: text });
    assert.equal(fs.readFileSync(path.join(home.config, 'sidebar_layout.json'), 'utf8'), JSON.stringify(JSON.parse(text), null, 2));
  });

  test('hostile messages on the channel are refused and the app keeps answering', async () => {
    const s = app.session;
    const post = (text) => s.bridge('return JSON.parse(await window.webkit.messageHandlers.pelmora.postMessage(args[0]));', text);
    const deep = '['.repeat(100000) + ']'.repeat(100000);
    const cases = [
      [`{"kind":"invoke","command":"save_sidebar_layout","args":{"layout":${deep}}}`, /^malformed IPC message: nested too deeply: more than 128 levels/],
      ['{"kind":"invoke","command":"get_connection_profile","args":{"id":"a","id":"b"}}', /^invalid args `id` for command `get_connection_profile`: duplicate field `id`$/],
      ['{"kind":"invoke","command":"save_sidebar_layout","args":{"layout":{"root":[{"id":1,"id":2}]}}}', /^invalid args `layout` for command `save_sidebar_layout`: duplicate field `id`$/],
      ['{"kind":"invoke","command":"get_sidebar_layout","command":"open_log_dir","args":{}}', /^malformed IPC message: duplicate field `command`$/],
    ];
    for (const [text, expected] of cases) {
      const r = await post(text);
      assert.ok(r.ok && typeof r.ok.err === 'string', JSON.stringify(r).slice(0, 300));
      assert.match(r.ok.err, expected);
      assert.ok('ok' in (await s.invoke('get_sidebar_layout')));
    }
  });

  test('a failed body rejects with the bare error text', async () => {
    const file = path.join(home.config, 'sidebar_layout.json');
    fs.rmSync(file);
    fs.mkdirSync(file);
    try {
      const r = await app.session.invoke('get_sidebar_layout');
      assert.deepEqual(r, { err: 'io error: Is a directory (os error 21)' });
      assert.equal(typeof r.err, 'string');
      assert.ok(await waitForLog(home, 'ERROR [logging] get_sidebar_layout failed: io error: Is a directory (os error 21)'));
    } finally {
      fs.rmdirSync(file);
    }
  });

  test('the page\'s log records land in the log file as webview lines', async () => {
    const r = await app.session.bridge('return window.__PELMORA__.log("info", "hello from the page");');
    assert.deepEqual(r, { ok: null });
    await app.session.bridge('return window.__PELMORA__.log("debug", "never written");');
    assert.ok(await waitForLog(home, ' INFO  [webview] hello from the page\n'), home.log());
    assert.ok(!home.log().includes('never written'));
  });

  test('open_log_dir opens the log folder with the desktop opener', async () => {
    const r = await app.session.invoke('open_log_dir');
    assert.deepEqual(r, { ok: path.join(home.data, 'logs') });
    assert.equal(fs.readFileSync(home.openedFile, 'utf8'), `${path.join(home.data, 'logs')}\n`);
  });

  test('native dialogs can be answered by the test', async () => {
    const opened = await app.session.bridge(
      'return window.__PELMORA__.openDialog({ title: "Open script", filters: [{ name: "SQL", extensions: ["sql"] }] });');
    assert.deepEqual(opened, { ok: '/tmp/chosen file.sql' });
    const request = JSON.parse(fs.readFileSync(path.join(home.root, 'dialog-answer.request.json'), 'utf8'));
    assert.deepEqual(request, { kind: 'open', options: { title: 'Open script', filters: [{ name: 'SQL', extensions: ['sql'] }] } });
    fs.writeFileSync(path.join(home.root, 'dialog-answer'), '');
    const cancelled = await app.session.bridge('return window.__PELMORA__.saveDialog({ defaultPath: "dump.sql" });');
    assert.deepEqual(cancelled, { ok: null });
  });

  test('only the page\'s own shell operations are allowed', async () => {
    const r = await app.session.bridge(
      'return window.webkit.messageHandlers.pelmora.postMessage(JSON.stringify({ kind: "shell", op: "hide", label: "main" })).then((t) => JSON.parse(t));');
    assert.deepEqual(r, { ok: { err: 'shell operation hide is not allowed' } });
  });

  test('the content-security policy blocks injected inline scripts and foreign navigation', async () => {
    const s = app.session;
    await s.execute(`const el = document.createElement('script');
      el.textContent = 'window.__injected = true;';
      document.body.appendChild(el);`);
    await sleep(200);
    assert.equal(await s.execute('return window.__injected === true;'), false);
    await s.execute('window.location.href = "https://example.com/";');
    await sleep(500);
    assert.match(await s.execute('return window.location.href;'), /^pelmora:\/\/localhost\//);
  });
});

test('the watchdog shows a window the page never showed, with exactly one warning', async () => {
  const home = new AppHome();
  const app = await launch(home, { env: { PELMORA_TEST_WITHHOLD_SHOW: '1' }, waitVisible: false });
  try {
    await sleep(2000);
    assert.equal(await app.session.execute('return document.visibilityState;'), 'hidden');
    await app.session.waitVisible(8000);
    await sleep(1000);
    const warnings = home.log().split('\n').filter((l) => l.includes(WATCHDOG));
    assert.equal(warnings.length, 1, home.log());
    assert.match(warnings[0], / WARN  \[app\] /);
  } finally {
    await app.stop();
    home.remove();
  }
});

test('the sidebar layout and the window state survive a restart; exit is logged', async () => {
  const home = new AppHome();
  try {
    let app = await launch(home);
    // A folder: the page keeps folders (empty ones too) when it fits the layout to the saved profiles.
    const layout = { version: 1, root: [{ type: 'folder', id: 'f1', name: 'Kept', collapsed: true, children: [] }] };
    assert.deepEqual(await app.session.invoke('save_sidebar_layout', { layout }), { ok: null });
    await sleep(600);
    await app.stop();
    assert.ok(await waitForLog(home, ' INFO  [app] Pelmora exiting\n'), home.log());
    const state = JSON.parse(fs.readFileSync(path.join(home.config, '.window-state.json'), 'utf8'));
    assert.equal(state.main.width, 1280);
    assert.equal(state.main.height, 800);
    assert.ok(!('visible' in state.main));

    app = await launch(home);
    try {
      assert.deepEqual(await app.session.invoke('get_sidebar_layout'), { ok: layout });
      assert.equal(await app.session.execute('return [window.innerWidth, window.innerHeight].join("x");'), '1280x800');
    } finally {
      await app.stop();
    }
  } finally {
    home.remove();
  }
});

test('a start-up failure logs "startup failed" and the panic line, then the process ends', async () => {
  const home = new AppHome();
  try {
    fs.mkdirSync(home.config, { recursive: true });
    fs.writeFileSync(path.join(home.config, 'saved_scripts.json'), Buffer.from([0x5b, 0x22, 0xff, 0x22, 0x5d]));
    const r = await runDirect(home);
    assert.equal(r.signal, 'SIGABRT', r.output);
    const log = home.log();
    const failed = log.indexOf('ERROR [app] startup failed: io error: stream did not contain valid UTF-8\n');
    const panicked = log.indexOf("ERROR [logging] panic in thread 'main' at ");
    assert.ok(failed >= 0 && panicked > failed, log);
    assert.match(log, /Failed to setup app: error encountered during setup hook: io error: stream did not contain valid UTF-8/);
  } finally {
    home.remove();
  }
});
