// A small WebDriver client over fetch, enough to drive the real app through WebKitWebDriver.
import { spawn } from 'node:child_process';
import net from 'node:net';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class Driver {
  static async start() {
    const port = await freePort();
    const proc = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    proc.stdout.on('data', (d) => { output += d; });
    proc.stderr.on('data', (d) => { output += d; });
    const driver = new Driver(port, proc, () => output);
    for (let i = 0; i < 100; i++) {
      try {
        const r = await fetch(`http://127.0.0.1:${port}/status`);
        if (r.ok) return driver;
      } catch { /* not up yet */ }
      await sleep(100);
    }
    proc.kill();
    throw new Error(`WebKitWebDriver did not start: ${output}`);
  }

  constructor(port, proc, output) {
    this.base = `http://127.0.0.1:${port}`;
    this.proc = proc;
    this.output = output;
  }

  async request(method, path, body) {
    const r = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (!r.ok) {
      const e = new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
      e.value = json.value;
      throw e;
    }
    return json.value;
  }

  async newSession(binary, args = ['--automation']) {
    const value = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: { browserName: 'Pelmora', 'webkitgtk:browserOptions': { binary, args } },
      },
    });
    return new Session(this, value.sessionId);
  }

  async stop() {
    this.proc.kill();
    await new Promise((r) => { if (this.proc.exitCode !== null) r(); else this.proc.on('exit', r); });
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  cmd(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  execute(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  executeAsync(script, ...args) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  // Calls a backend command through the page's bridge; resolves to {ok} or {err}.
  invoke(command, args) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__PELMORA__.invoke(arguments[0], arguments[1]).then(
         (v) => done({ ok: v === undefined ? null : v }),
         (e) => done({ err: e }));`,
      command, args === undefined ? {} : args);
  }

  // Runs a bridge promise expression given as the body of an async function; resolves to {ok} or {err}.
  bridge(body, ...args) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       const args = Array.prototype.slice.call(arguments, 0, -1);
       (async (...args) => { ${body} })(...args).then(
         (v) => done({ ok: v === undefined ? null : v }),
         (e) => done({ err: typeof e === 'string' ? e : String(e) }));`,
      ...args);
  }

  // The bound is for a loaded two-core machine; the wait ends as soon as the predicate holds.
  async waitFor(predicateScript, timeoutMs = 30000) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      if (await this.execute(predicateScript)) return true;
      await sleep(100);
    }
    throw new Error(`timed out waiting for: ${predicateScript}`);
  }

  waitVisible(timeoutMs = 30000) {
    return this.waitFor('return document.visibilityState === "visible";', timeoutMs);
  }

  async close() {
    try { await this.cmd('DELETE', ''); } catch { /* the app may be gone already */ }
  }
}
