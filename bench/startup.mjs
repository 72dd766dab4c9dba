// Start-up and memory at rest, measured on the real app under X (bench/run runs this under xvfb-run):
// - the start-up trace: the app started with PELMORA_STARTUP_TRACE=1 writes a monotonic time stamp per
//   phase to standard error; each phase is printed as the median time since the process was started;
// - start-up to window shown (the X server reports the window viewable), median of RUNS starts;
// - the start page painted with the saved profiles, measured from the window shown;
// - the whole process tree's PSS after 5 s idle on the start page, against the same web view engine
//   showing an empty page in a window of its own (bench/empty_view.c), the floor this stack sets;
// - the same harness showing a static snapshot of the painted start page (its DOM with the profiles listed,
//   its style sheets and fonts, none of the page's script), taken from the app at the start of the run: from
//   window shown to that page painted is the engine's own cost of painting this page under X, the floor of the
//   app's figure.
// Reports only; never fails on a figure.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';

const app = process.argv[2];
const emptyView = process.argv[3];
const RUNS = Number(process.env.PELMORA_BENCH_STARTS || 10);
const PHASES = [
  ['main', 'process start to main()'],
  ['gtk-ready', 'GTK ready'],
  ['window-built', 'window and web view built'],
  ['load-requested', 'page load requested'],
  ['setup-done', 'setup step done'],
  ['web-process-up', 'web process up (load started)'],
  ['html-served', 'HTML served'],
  ['entry-script-served', 'entry script served'],
  ['first-script', 'first script running'],
  ['show-request', 'show request'],
  ['window-mapped', 'window mapped'],
  ['first-paint', 'first paint (splash)'],
  ['entry-evaluated', 'entry module evaluated'],
  ['fonts-loaded', "start page's fonts loaded"],
  ['app-painted', 'application mounted and painted'],
  ['profiles-painted', 'start page painted with profiles'],
];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};

export function treePids(root) {
  const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid=']).toString().trim().split('\n').map((l) => l.trim().split(/\s+/).map(Number));
  const pids = [root];
  for (let i = 0; i < pids.length; i++) for (const [pid, ppid] of out) if (ppid === pids[i]) pids.push(pid);
  return pids;
}
export function pssKb(pid) {
  try {
    return Number(/Pss:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}
const treePssMb = (root) => treePids(root).reduce((s, p) => s + pssKb(p), 0) / 1024;

// Processor time (ms) that the app's main thread, the web process's main thread and all threads of the tree
// have run so far, as the scheduler counts it (/proc/…/schedstat). Between two phases it is the work done
// between them, which a loaded machine stretches far less than it stretches the wall clock.
function cpuMs(root) {
  const out = { ui: 0, web: 0, all: 0 };
  for (const pid of treePids(root)) {
    let tids = [];
    let comm = '';
    try {
      tids = fs.readdirSync(`/proc/${pid}/task`).map(Number);
      comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8');
    } catch {
      continue;
    }
    for (const tid of tids) {
      let ms = 0;
      try {
        ms = Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]) / 1e6;
      } catch {
        /* ended */
      }
      out.all += ms;
      if (tid === pid && pid === root) out.ui = ms;
      if (tid === pid && comm.startsWith('WebKitWebPro')) out.web = ms;
    }
  }
  return out;
}

// Each process of the tree: its name, its PSS and the private anonymous part of it (heaps, JavaScript,
// buffers), which unlike the shared libraries' share does not depend on what else runs on the machine.
function perProcess(root) {
  const out = [];
  for (const pid of treePids(root)) {
    try {
      const roll = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const mb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(roll)?.[1] || 0) / 1024;
      const name = pid === root ? 'ui' : fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim().replace(/^WebKit(\w+?)Pr(ocess|oces)?$/, '$1').toLowerCase();
      out.push({ name, pss: mb('Pss'), anon: mb('Pss_Anon') });
    } catch {
      /* gone */
    }
  }
  return out;
}
const describe = (procs) => procs.map((p) => `${p.name} ${p.pss.toFixed(0)} MB (${p.anon.toFixed(0)} anonymous)`).join(', ');

// Three saved profiles, so that the start page has a list to paint.
function profile(i) {
  return {
    id: `00000000-0000-4000-8000-00000000000${i}`,
    name: `Bench server ${i}`,
    color: null,
    source: { kind: 'manual', host: '127.0.0.1', port: 5432 + i },
    database: 'postgres',
    username: 'postgres',
    hasPassword: false,
    tls: { sslMode: 'prefer', caFile: null, certFile: null, keyFile: null },
    sshTunnel: null,
    advanced: { appName: null, connectTimeoutMs: null, statementTimeoutMs: null, searchPath: null, poolerMode: false, readOnly: false, showSystemSchemas: false },
    createdAt: '0',
    updatedAt: '0',
  };
}

function freshHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmora-bench-'));
  const config = path.join(home, '.config', 'app.pelmora');
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(path.join(config, 'connections.json'), JSON.stringify([1, 2, 3].map(profile), null, 2));
  return home;
}

async function windowShown(name, start, child) {
  for (let i = 0; i < 2000 && child.exitCode === null; i++) {
    try {
      const info = execFileSync('xwininfo', ['-name', name], { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
      if (info.includes('IsViewable')) return Number(process.hrtime.bigint() - start) / 1e6;
    } catch {
      /* not created yet */
    }
    await new Promise((r) => setTimeout(r, 5));
  }
  return null;
}

// Reads the trace lines a started program writes ("pelmora-startup: PHASE MICROSECONDS"): each phase's time
// since `start`, and the tree's processor time at the `from` phase and at the `painted` phase.
function followTrace(child, start, from, painted) {
  const marks = {};
  const cpuAt = {};
  let buffered = '';
  child.stderr.on('data', (chunk) => {
    buffered += chunk.toString();
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const m = /^pelmora-startup: (\S+) (\d+)$/.exec(buffered.slice(0, nl));
      buffered = buffered.slice(nl + 1);
      if (!m) continue;
      marks[m[1]] = Number(BigInt(m[2]) * 1000n - start) / 1e6;
      if (m[1] === from) cpuAt.from = cpuMs(child.pid);
      if (m[1] === painted) cpuAt.painted = cpuMs(child.pid);
    }
  });
  return { marks, cpuAt };
}
const cpuBetween = (cpuAt) =>
  cpuAt.from && cpuAt.painted ? Object.fromEntries(Object.keys(cpuAt.painted).map((k) => [k, cpuAt.painted[k] - cpuAt.from[k]])) : null;

async function once(measureMemory) {
  const home = freshHome();
  const env = { ...process.env, HOME: home, PELMORA_STARTUP_TRACE: '1' };
  for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME']) delete env[k];
  const start = process.hrtime.bigint();
  const child = spawn(app, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const { marks, cpuAt } = followTrace(child, start, 'window-mapped', 'profiles-painted');
  const shownMs = await windowShown('Pelmora', start, child);
  // Both painted marks: the application's own can come after the start page's.
  const painted = () => marks['profiles-painted'] !== undefined && marks['app-painted'] !== undefined;
  for (let i = 0; i < 400 && !painted() && child.exitCode === null; i++) await new Promise((r) => setTimeout(r, 10));
  let pss = null;
  let procs = null;
  if (measureMemory) {
    await new Promise((r) => setTimeout(r, 5000));
    pss = treePssMb(child.pid);
    procs = perProcess(child.pid);
  }
  child.kill();
  await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
  const log = (() => {
    try {
      return fs.readFileSync(path.join(home, '.local/share/app.pelmora/logs/pelmora.log'), 'utf8');
    } catch {
      return '';
    }
  })();
  removeHome(home);
  return { shownMs, marks, cpu: cpuBetween(cpuAt), pss, procs, watchdog: log.includes("didn't show the window") };
}

// A run's home, removed once the process is gone. Its web and network processes can outlive it by a moment
// and still write there, so the removal is tried again a few times, and a folder left behind never ends the bench.
function removeHome(home) {
  try {
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch (e) {
    console.error(`left ${home} behind (${e.code})`);
  }
}

// The engine's own floor: a GTK window with one web view showing an empty page, started and measured alike.
async function floor() {
  if (!emptyView || !fs.existsSync(emptyView)) return null;
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmora-bench-empty-'));
  const shown = [];
  let pss = null;
  let procs = null;
  for (let i = 0; i < 5; i++) {
    const start = process.hrtime.bigint();
    const child = spawn(emptyView, [], { env: { ...process.env, HOME: home }, stdio: 'ignore' });
    shown.push(await windowShown('Empty view', start, child));
    if (i === 4) {
      await new Promise((r) => setTimeout(r, 5000));
      pss = treePssMb(child.pid);
      procs = perProcess(child.pid);
    }
    child.kill();
    await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
  }
  removeHome(home);
  return { shownMs: median(shown.filter((x) => x !== null)), pss, procs };
}

// The start page as the app paints it, written to `dir` as a static page the harness serves: the DOM of the
// painted page without its scripts, every style sheet's rules, and the font files the page has loaded. A small
// script of the harness's own shows the window once those fonts are loaded and says when the first frame in
// view has been painted, as the app's trace does.
const SNAPSHOT_HARNESS = `
addEventListener('load', () => Promise.all([...document.fonts].map((f) => f.load().catch(() => null))).then(() => { document.title = 'ready'; }));
document.addEventListener('visibilitychange', function shown() {
  if (document.visibilityState !== 'visible') return;
  document.removeEventListener('visibilitychange', shown);
  requestAnimationFrame(() => setTimeout(() => { document.title = 'painted'; }, 0));
});`;

async function snapshotStartPage(dir) {
  process.env.PELMORA_APP = app;
  const { AppHome, launch } = await import('../e2e/lib/app.mjs');
  const home = new AppHome('pelmora-bench-snapshot');
  fs.mkdirSync(home.config, { recursive: true });
  fs.writeFileSync(path.join(home.config, 'connections.json'), JSON.stringify([1, 2, 3].map(profile), null, 2));
  const started = await launch(home);
  try {
    const s = started.session;
    await s.waitFor(
      `return document.fonts.status === 'loaded' && document.readyState === 'complete' &&
         [...document.querySelectorAll('.start-row-label')].some((e) => e.textContent === 'Bench server 3');`,
    );
    const page = await s.executeAsync(`
      const done = arguments[arguments.length - 1];
      const loaded = new Set([...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family + '|' + f.unicodeRange));
      const fonts = [];
      const css = [...document.styleSheets].map((sheet) => [...sheet.cssRules].map((rule) => {
        if (!(rule instanceof CSSFontFaceRule)) return rule.cssText;
        const key = rule.style.getPropertyValue('font-family') + '|' + rule.style.getPropertyValue('unicode-range');
        const url = /url\\("?([^")]+)"?\\)/.exec(rule.style.getPropertyValue('src'));
        if (!url || ![...loaded].some((k) => k.replace(/"/g, '') === key.replace(/"/g, ''))) return '';
        const name = new URL(url[1], location.href).pathname;
        fonts.push(name);
        return rule.cssText.replace(url[1], name);
      }).join('\\n')).join('\\n');
      const body = document.body.cloneNode(true);
      for (const script of body.querySelectorAll('script')) script.remove();
      const read = async (name) => {
        const bytes = new Uint8Array(await (await fetch(name)).arrayBuffer());
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return [name, btoa(text)];
      };
      Promise.all(fonts.map(read)).then((files) => done({
        theme: document.documentElement.getAttribute('data-theme'),
        css,
        body: body.innerHTML,
        files,
      }), (e) => done({ error: String(e) }));`);
    if (page.error) throw new Error(page.error);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(dir, { recursive: true });
    for (const [name, base64] of page.files) {
      fs.mkdirSync(path.join(dir, path.dirname(name)), { recursive: true });
      fs.writeFileSync(path.join(dir, name), Buffer.from(base64, 'base64'));
    }
    fs.writeFileSync(path.join(dir, 'page.css'), page.css);
    const theme = page.theme ? ` data-theme="${page.theme}"` : '';
    fs.writeFileSync(
      path.join(dir, 'index.html'),
      `<!doctype html>\n<html lang="en"${theme}><head><meta charset="UTF-8"><meta name="viewport" content="width=device-width, initial-scale=1">` +
        `<title>Pelmora</title><link rel="stylesheet" href="/page.css"><script>${SNAPSHOT_HARNESS}</script></head>\n<body>${page.body}</body></html>\n`,
    );
    return { fonts: page.files.length, bytes: fs.readdirSync(dir, { recursive: true }).reduce((n, f) => n + (fs.statSync(path.join(dir, f)).isFile() ? fs.statSync(path.join(dir, f)).size : 0), 0) };
  } finally {
    await started.stop();
    home.remove();
  }
}

// The snapshot in the same harness: window shown (the X server reports it viewable) to the page painted, as for
// the app, and the processor time from the show request to the page painted (the web process paints this
// page as soon as the view is shown, before the window's mapping reaches the harness).
async function snapshotOnce(dir) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmora-bench-snapshot-'));
  const start = process.hrtime.bigint();
  const child = spawn(emptyView, [dir], { env: { ...process.env, HOME: home }, stdio: ['ignore', 'ignore', 'pipe'] });
  const { marks, cpuAt } = followTrace(child, start, 'show-request', 'page-painted');
  const shownMs = await windowShown('Empty view', start, child);
  for (let i = 0; i < 400 && marks['page-painted'] === undefined && child.exitCode === null; i++) await new Promise((r) => setTimeout(r, 10));
  child.kill();
  await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
  removeHome(home);
  return { paintedAfter: shownMs !== null && marks['page-painted'] !== undefined ? marks['page-painted'] - shownMs : null, cpu: cpuBetween(cpuAt) };
}

let snapshotDir = null;
let snapshotSize = null;
if (emptyView && fs.existsSync(emptyView)) {
  snapshotDir = path.join(path.dirname(emptyView), 'start-page-snapshot');
  try {
    snapshotSize = await snapshotStartPage(snapshotDir);
  } catch (e) {
    console.log(`start_page_snapshot: not taken (${e.message.split('\n')[0]})`);
    snapshotDir = null;
  }
}

// The app's starts and the snapshot's alternate, so that both see the same load.
const runs = [];
const snapshotRuns = [];
for (let i = 0; i < RUNS; i++) {
  runs.push(await once(i === RUNS - 1));
  if (snapshotDir) snapshotRuns.push(await snapshotOnce(snapshotDir));
}
const ref = await floor();

const shown = median(runs.map((r) => r.shownMs).filter((x) => x !== null));
const painted = runs.filter((r) => r.shownMs !== null && r.marks['profiles-painted'] !== undefined);
const paintedAfter = median(painted.map((r) => r.marks['profiles-painted'] - r.shownMs));
const pss = runs[runs.length - 1].pss;

console.log(`startup trace (median of ${RUNS} starts, ms since the process was started):`);
for (const [key, label] of PHASES) {
  const xs = runs.map((r) => r.marks[key]).filter((x) => x !== undefined);
  if (xs.length) console.log(`  startup_phase_${key.replace(/-/g, '_')}: ${median(xs).toFixed(0)} ms (${label}; ${xs.length} of ${RUNS} starts)`);
}
const all = runs.map((r) => (r.shownMs === null ? 'none' : r.shownMs.toFixed(0))).join('/');
const refNote = ref ? `; ratio ${(shown / ref.shownMs).toFixed(2)} vs an empty web view window, ${ref.shownMs.toFixed(0)} ms` : '';
console.log(`startup_to_window_shown: ${shown.toFixed(0)} ms (median of ${RUNS}: ${all}; goal 500 ms, ratio ${(shown / 500).toFixed(2)}${refNote})`);
const snapshotPainted = snapshotRuns.filter((r) => r.paintedAfter !== null);
const snapshotAfter = snapshotPainted.length ? median(snapshotPainted.map((r) => r.paintedAfter)) : null;
const snapshotNote = snapshotAfter !== null ? `; ratio ${(paintedAfter / snapshotAfter).toFixed(2)} vs a static snapshot of the start page, ${snapshotAfter.toFixed(0)} ms` : '';
console.log(
  `startup_window_shown_to_profiles_painted: ${paintedAfter.toFixed(0)} ms (median of ${painted.length}; goal 200 ms, ratio ${(paintedAfter / 200).toFixed(2)}${snapshotNote})`,
);
if (snapshotAfter !== null) {
  const cpu = snapshotPainted.filter((r) => r.cpu);
  const med = (k) => median(cpu.map((r) => r.cpu[k])).toFixed(0);
  console.log(
    `start_page_snapshot_window_shown_to_painted: ${snapshotAfter.toFixed(0)} ms (median of ${snapshotPainted.length}, alternating with the app's starts; ` +
      `web process main thread ${med('web')} ms, app main thread ${med('ui')} ms of processor time between the show request and the page painted; ` +
      `the floor: the same harness as the empty web view showing the painted start page as static markup with its style sheets and ${snapshotSize.fonts} fonts, ${(snapshotSize.bytes / 1024).toFixed(0)} KB, no script of the page)`,
  );
}
// The work behind that figure, and the machine's load while it was measured.
const cpuRuns = runs.filter((r) => r.cpu);
if (cpuRuns.length) {
  const med = (k) => median(cpuRuns.map((r) => r.cpu[k])).toFixed(0);
  const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log(
    `startup_cpu_window_mapped_to_profiles_painted: web process main thread ${med('web')} ms, app main thread ${med('ui')} ms, all threads ${med('all')} ms (processor time, median of ${cpuRuns.length}; load average ${load} on ${os.cpus().length} processors)`,
  );
}
const watchdogs = runs.filter((r) => r.watchdog).length;
if (watchdogs) console.log(`startup_watchdog_fired: ${watchdogs} of ${RUNS} starts`);
const pssRef = ref ? `; ratio ${(pss / ref.pss).toFixed(2)} vs an empty web view window, ${ref.pss.toFixed(0)} MB` : '';
console.log(`process_tree_pss_after_5s_idle: ${pss.toFixed(0)} MB (start page; goal 150 MB, ratio ${(pss / 150).toFixed(2)}${pssRef})`);
console.log(`process_pss_after_5s_idle: ${describe(runs[runs.length - 1].procs)}`);
if (ref) console.log(`empty_web_view_process_pss_after_5s_idle: ${describe(ref.procs)} (the floor)`);
const verdict = (name, value, goal, unit, note = '') =>
  console.log(`goal ${name}: ${value <= goal ? 'met' : `missed by ${(value - goal).toFixed(0)} ${unit}`} (${value.toFixed(0)} ${unit}, goal ${goal} ${unit}${note})`);
verdict('window shown', shown, 500, 'ms');
verdict(
  'profiles painted after window shown',
  paintedAfter,
  200,
  'ms',
  snapshotAfter !== null ? `; floor ${snapshotAfter.toFixed(0)} ms: a static snapshot of the painted start page, ratio ${(paintedAfter / snapshotAfter).toFixed(2)}` : '',
);
verdict('PSS idle on the start page', pss, 150, 'MB');
