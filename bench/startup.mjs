// Start-up time (process start to window shown) and the whole process tree's PSS after 5 s idle.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';

const app = process.argv[2];
const runs = 5;

function treePids(root) {
  const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid=']).toString().trim().split('\n').map((l) => l.trim().split(/\s+/).map(Number));
  const pids = [root];
  for (let i = 0; i < pids.length; i++) for (const [pid, ppid] of out) if (ppid === pids[i]) pids.push(pid);
  return pids;
}
function pssKb(pid) {
  try {
    const t = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(/Pss:\s+(\d+)/.exec(t)[1]);
  } catch { return 0; }
}

async function once(measureMemory) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmora-bench-'));
  const start = process.hrtime.bigint();
  const child = spawn(app, [], { env: { ...process.env, HOME: home }, stdio: 'ignore' });
  const logFile = path.join(home, '.local/share/app.pelmora/logs/pelmora.log');
  // The window counts as shown once the X server reports it viewable.
  let shownMs = null;
  for (let i = 0; i < 2000 && shownMs === null; i++) {
    try {
      const info = execFileSync('xwininfo', ['-name', 'Pelmora'], { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
      if (info.includes('IsViewable')) shownMs = Number(process.hrtime.bigint() - start) / 1e6;
    } catch { /* not created yet */ }
    if (shownMs === null) await new Promise((r) => setTimeout(r, 5));
  }
  let pss = null;
  if (measureMemory) {
    await new Promise((r) => setTimeout(r, 5000));
    pss = treePids(child.pid).reduce((s, p) => s + pssKb(p), 0);
  }
  child.kill();
  await new Promise((r) => child.on('exit', r));
  const log = fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '';
  fs.rmSync(home, { recursive: true, force: true });
  return { shownMs, pss, watchdog: log.includes("didn't show the window") };
}

const times = [];
let pss = null;
for (let i = 0; i < runs; i++) {
  const r = await once(i === runs - 1);
  if (r.shownMs !== null) times.push(r.shownMs);
  if (r.pss !== null) pss = r.pss;
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`startup_to_window_shown: ${median.toFixed(0)} ms (goal 1000 ms; ratio ${(median / 1000).toFixed(2)} vs goal)`);
console.log(`process_tree_pss_after_5s_idle: ${(pss / 1024).toFixed(0)} MB (goal 250 MB; ratio ${(pss / 1024 / 250).toFixed(2)} vs goal)`);
