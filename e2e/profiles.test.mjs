// Connection profiles and their secrets through the real app: the profile file, the keychain or the
// encrypted file, restarts, and what must never reach the log.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { AppHome, launch, runDirect } from './lib/app.mjs';

const hasKeyring = process.env.PELMORA_TEST_SECRET_SERVICE === '1';
const noSecretsConf = process.env.PELMORA_TEST_DBUS_NO_SECRETS_CONF;

function secretToolLookup(account) {
  try {
    return execFileSync('secret-tool', ['lookup', 'service', 'pelmora', 'account', account], { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  } catch {
    return null;
  }
}

const manual = (name, extra = {}) => ({
  name,
  source: { kind: 'manual', host: '127.0.0.1', port: 5432 },
  database: 'shop',
  username: 'alice',
  password: 'pw-manual-1',
  ...extra,
});

describe('profiles with the system keychain', { skip: !hasKeyring && 'no Secret Service in this environment' }, () => {
  let home;
  let app;
  before(async () => {
    home = new AppHome();
    app = await launch(home);
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  test('the back-end is the keychain', async () => {
    assert.deepEqual(await app.session.invoke('secret_backend_info'), { ok: { backend: 'keyring', warning: null } });
  });

  test('save, list, get and delete keep connections.json and the keychain in step', async () => {
    const s = app.session;
    const saved = await s.invoke('save_connection_profile', { input: manual('Shop') });
    assert.ok(saved.ok, JSON.stringify(saved));
    const id = saved.ok.id;
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(secretToolLookup(`${id}:password`), 'pw-manual-1');

    // Read as text inside the page: WebDriver's own transport does not keep member order.
    const gotText = (await s.bridge('return JSON.stringify(await window.__PELMORA__.invoke("get_connection_profile", { id: args[0] }));', id)).ok;
    const got = JSON.parse(gotText);
    assert.equal(got.hasPassword, true);
    assert.equal(got.username, 'alice');
    assert.ok(!JSON.stringify(got).includes('pw-manual-1'));
    const file = fs.readFileSync(path.join(home.config, 'connections.json'), 'utf8');
    assert.equal(file, JSON.stringify([got], null, 2));
    assert.deepEqual(Object.keys(JSON.parse(file)[0]),
      ['id', 'name', 'color', 'source', 'database', 'username', 'hasPassword', 'tls', 'sshTunnel', 'advanced', 'createdAt', 'updatedAt']);

    const list = (await s.invoke('list_connection_profiles')).ok;
    assert.equal(list.length, 1);
    assert.equal(list[0].id, id);

    assert.deepEqual(await s.invoke('delete_connection_profile', { id }), { ok: null });
    assert.equal(secretToolLookup(`${id}:password`), null);
    assert.equal(fs.readFileSync(path.join(home.config, 'connections.json'), 'utf8'), '[]');
  });

  test('argument failures answer the dispatcher\'s texts', async () => {
    const s = app.session;
    assert.deepEqual(await s.invoke('get_connection_profile', {}), {
      err: 'invalid args `id` for command `get_connection_profile`: command get_connection_profile missing required key id',
    });
    assert.deepEqual(await s.invoke('get_connection_profile', { id: 5 }), {
      err: 'invalid args `id` for command `get_connection_profile`: invalid type: integer `5`, expected a string',
    });
  });

  test('passwords written into URIs never reach the file, the answers or the log', async () => {
    const s = app.session;
    const secrets = ['pa?ss', 'p@ss:w/rd', 'a://b', 'sp ace', 'q\'uote'];
    const uris = [
      `postgres://bob:${encodeURIComponent(secrets[0])}@db.example.com:5432/app?sslmode=Require`,
      `postgresql://bob:${encodeURIComponent(secrets[1])}@db.example.com/app`,
      `host=db.example.com password='${secrets[2]}' dbname=app`,
      `host=db.example.com password='${secrets[3]}' user=bob`,
      `host=db.example.com password='q\\'uote' user=bob`,
    ];
    const answers = [];
    for (const [i, uri] of uris.entries()) {
      const r = await s.invoke('save_connection_profile', { input: { name: `awkward ${i}`, source: { kind: 'uri', uri } } });
      assert.ok(r.ok, `${uri}: ${JSON.stringify(r)}`);
      answers.push(JSON.stringify(r.ok), JSON.stringify((await s.invoke('get_connection_profile', { id: r.ok.id })).ok));
      assert.equal(secretToolLookup(`${r.ok.id}:password`), secrets[i], uri);
    }
    answers.push(JSON.stringify((await s.invoke('list_connection_profiles')).ok));
    const haystacks = [...answers, fs.readFileSync(path.join(home.config, 'connections.json'), 'utf8'), home.log()];
    for (const secret of secrets) {
      for (const h of haystacks) assert.ok(!h.includes(secret), `"${secret}" found in ${h.slice(0, 300)}`);
    }
  });

  test('a restart reloads every profile', async () => {
    const before = (await app.session.invoke('list_connection_profiles')).ok;
    assert.ok(before.length > 0);
    await app.stop();
    app = await launch(home);
    assert.deepEqual((await app.session.invoke('list_connection_profiles')).ok, before);
  });
});

test('without a Secret Service secrets go to the encrypted file, readable by an independent decryptor',
  { skip: !noSecretsConf && 'no D-Bus configuration without a Secret Service' }, async () => {
    const home = new AppHome();
    const app = await launch(home, { prefix: ['dbus-run-session', `--config-file=${noSecretsConf}`, '--'], umask: '000' });
    try {
      const info = await app.session.invoke('secret_backend_info');
      assert.deepEqual(info, {
        ok: {
          backend: 'encrypted_file',
          warning: 'No OS keychain was found (common on headless Linux). Secrets are encrypted at rest on disk instead, which is less secure than a real system keychain.',
        },
      });
      const saved = await app.session.invoke('save_connection_profile', { input: manual('Local') });
      const id = saved.ok.id;
      for (const f of ['secret.key', 'secrets.enc.json']) {
        assert.equal(fs.statSync(path.join(home.config, f)).mode & 0o777, 0o600, f);
      }
      const script = `
import base64, json, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
d = sys.argv[1]
key = open(d + "/secret.key", "rb").read()
doc = json.load(open(d + "/secrets.enc.json"))
print(json.dumps({k: AESGCM(key).decrypt(base64.b64decode(v)[:12], base64.b64decode(v)[12:], None).decode() for k, v in doc.items()}))
`;
      const out = JSON.parse(execFileSync('python3', ['-c', script, home.config]).toString());
      assert.deepEqual(out, { [`${id}:password`]: 'pw-manual-1' });
      assert.ok(!fs.readFileSync(path.join(home.config, 'secrets.enc.json'), 'utf8').includes('pw-manual-1'));
    } finally {
      await app.stop();
      home.remove();
    }
  });

test('a corrupt or empty connections.json stops start-up and is left untouched', async () => {
  for (const content of ['', '[{"id": 1', '[] trailing']) {
    const home = new AppHome();
    try {
      fs.mkdirSync(home.config, { recursive: true });
      const file = path.join(home.config, 'connections.json');
      fs.writeFileSync(file, content);
      const r = await runDirect(home);
      assert.equal(r.signal, 'SIGABRT', r.output);
      assert.match(home.log(), /ERROR \[app\] startup failed: invalid input: connections\.json is corrupt: /);
      assert.equal(fs.readFileSync(file, 'utf8'), content);
    } finally {
      home.remove();
    }
  }
});
