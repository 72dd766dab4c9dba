// Starting the real app for a test: a fresh home, its own folders, stand-in desktop programs.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawn, execFileSync } from 'node:child_process';
import { Driver, sleep } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const APP = process.env.PELMORA_APP || path.resolve(here, '../../build/pelmora');

export class AppHome {
  constructor(name = 'pelmora-e2e') {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), `${name}-`));
    this.home = path.join(this.root, 'home');
    this.bin = path.join(this.root, 'bin');
    for (const d of [this.home, this.bin]) fs.mkdirSync(d, { recursive: true });
    this.config = path.join(this.home, '.config', 'app.pelmora');
    this.data = path.join(this.home, '.local', 'share', 'app.pelmora');
    this.logFile = path.join(this.data, 'logs', 'pelmora.log');
    this.openedFile = path.join(this.root, 'xdg-open.log');
    // The desktop's opener, standing in for a file manager.
    this.writeBin('xdg-open', `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.openedFile}'\nexit 0\n`);
  }

  writeBin(name, text) {
    const p = path.join(this.bin, name);
    fs.writeFileSync(p, text, { mode: 0o755 });
    return p;
  }

  env(extra = {}) {
    const env = {
      ...process.env,
      HOME: this.home,
      PATH: `${this.bin}:${process.env.PATH}`,
      ...extra,
    };
    for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME']) if (!(k in extra)) delete env[k];
    return env;
  }

  // A wrapper that WebKitWebDriver starts: it sets this home's environment and runs the app.
  // `prefix` runs before the app (e.g. a private D-Bus session); `umask` sets the app's file-mode mask.
  wrapper(extra = {}, { prefix = [], umask = null } = {}) {
    const env = this.env(extra);
    const lines = ['#!/bin/sh', 'unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME'];
    for (const [k, v] of Object.entries(env)) {
      if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(k)) continue;
      lines.push(`export ${k}='${String(v).replace(/'/g, `'\\''`)}'`);
    }
    if (umask !== null) lines.push(`umask ${umask}`);
    const quoted = [...prefix, APP].map((a) => `'${String(a).replace(/'/g, `'\\''`)}'`).join(' ');
    lines.push(`exec ${quoted} "$@"`);
    return this.writeBin(`pelmora-${Math.random().toString(36).slice(2)}`, lines.join('\n') + '\n');
  }

  log() {
    try { return fs.readFileSync(this.logFile, 'utf8'); } catch { return ''; }
  }

  remove() {
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// Starts the app under WebDriver and waits until the page is visible.
export async function launch(home, { env = {}, waitVisible = true, prefix = [], umask = null } = {}) {
  const driver = await Driver.start();
  let session;
  try {
    session = await driver.newSession(home.wrapper(env, { prefix, umask }));
    if (waitVisible) await session.waitVisible();
  } catch (e) {
    await driver.stop();
    throw new Error(`${e.message}\n--- driver output ---\n${driver.output()}\n--- app log ---\n${home.log()}`);
  }
  return {
    driver,
    session,
    // Closing the session normally ends the app; should that hang, the driver and everything it started
    // are ended so that one stuck close cannot stall the whole run.
    async stop(timeoutMs = 20000) {
      let timer;
      const closed = await Promise.race([
        session.close().then(() => true, () => true),
        new Promise((r) => { timer = setTimeout(() => r(false), timeoutMs); }),
      ]);
      clearTimeout(timer);
      if (!closed) {
        for (const pid of descendants(driver.proc.pid).reverse()) {
          try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
        }
      }
      await driver.stop();
    },
  };
}

function descendants(root) {
  const rows = execFileSync('ps', ['-e', '-o', 'pid=,ppid=']).toString().trim().split('\n')
    .map((l) => l.trim().split(/\s+/).map(Number));
  const out = [];
  const queue = [root];
  while (queue.length) {
    const parent = queue.shift();
    for (const [pid, ppid] of rows) if (ppid === parent) { out.push(pid); queue.push(pid); }
  }
  return out;
}

// Runs the app directly (no WebDriver) until it exits or the time is up.
export function runDirect(home, { env = {}, timeoutMs = 15000 } = {}) {
  return new Promise((resolve) => {
    const child = spawn(APP, [], { env: home.env(env), stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, output });
    });
  });
}

export async function waitForLog(home, text, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (home.log().includes(text)) return true;
    await sleep(100);
  }
  return false;
}
