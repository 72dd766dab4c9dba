// The page sends backend commands by name, and a name the backend does not
// register fails only when a user reaches that call. These tests read the
// backend's command table and the page's client objects and compare the names.

import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const uiRoot = join(dirname(fileURLToPath(import.meta.url)), '..');
const backendTable = join(uiRoot, '../src/lib/commands.cpp');
const clientDir = join(uiRoot, 'src/stores/ipc');

/**
 * Commands whose client methods exist ahead of their backend commands, for work
 * under way. An entry fails as soon as the backend registers its command, so
 * the list only shrinks.
 */
const AWAITED = new Set<string>([]);

/** The names the backend registers: the first argument of every task, at_once or blocking call. */
function registeredCommands(source: string): Set<string> {
  const names = new Set<string>();
  for (const m of source.matchAll(/->\s*(?:task|at_once|blocking)\s*\(\s*"([^"]*)"/g)) names.add(m[1]);
  return names;
}

// `invoke`, an optional type argument (one level of nesting), the opening
// parenthesis, and the command name when it is written as a literal.
const INVOKE_CALL = /\binvoke\s*(?:<(?:[^<>()]|<[^<>()]*>)*>)?\s*\(\s*(?:'([^']*)'|"([^"]*)")?/g;

/** Every command name a client source sends; a call whose name is not a literal is listed apart. */
function sentCommands(source: string): { names: string[]; unreadable: number } {
  const names: string[] = [];
  let unreadable = 0;
  for (const m of source.matchAll(INVOKE_CALL)) {
    const name = m[1] ?? m[2];
    if (name === undefined) unreadable++;
    else names.push(name);
  }
  return { names, unreadable };
}

function clientSources(): { file: string; text: string }[] {
  return readdirSync(clientDir)
    .filter((f) => f.endsWith('.ts') && f !== 'invoke.ts')
    .map((f) => ({ file: f, text: readFileSync(join(clientDir, f), 'utf8') }));
}

function pageSources(dir = join(uiRoot, 'src')): { file: string; text: string }[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return pageSources(path);
    if (!/\.tsx?$/.test(entry.name)) return [];
    return [{ file: relative(uiRoot, path), text: readFileSync(path, 'utf8') }];
  });
}

describe('reading the two sides', () => {
  it.each([
    [
      'a task and an at_once',
      't->task("connect", f);\n  t->at_once("list_connection_profiles", g);',
      ['connect', 'list_connection_profiles'],
    ],
    ['a blocking command', 't->blocking("save_svg", [](Call& c) {});', ['save_svg']],
    ['the name on the next line', 't->task(\n      "run_sql",\n      f);', ['run_sql']],
    ['names that are not registrations', 'c.log("connect"); task("x", f); // "open"', []],
  ])('the backend table: %s', (_what, source, names) => {
    expect([...registeredCommands(source)]).toEqual(names);
  });

  it.each([
    ['a call without a type', "x: () => invoke('open_log_dir'),", ['open_log_dir'], 0],
    ['a type with a union', "invoke<'custom' | 'plain'>('backup_format', { path })", ['backup_format'], 0],
    ['a nested type', "invoke<Record<string, T.Row[]>>(\n    'export_rows',\n    {})", ['export_rows'], 0],
    ['a name held in a variable', 'invoke<null>(name, args)', [], 1],
    ['the import of invoke', "import { invoke } from './invoke';", [], 0],
  ])('the page clients: %s', (_what, source, names, unreadable) => {
    expect(sentCommands(source)).toEqual({ names, unreadable });
  });
});

describe('the page and the backend agree on command names', () => {
  const registered = registeredCommands(readFileSync(backendTable, 'utf8'));
  const sent = clientSources().map(({ file, text }) => ({ file, ...sentCommands(text) }));
  const allSent = new Set(sent.flatMap((s) => s.names));

  it('every client method names its command as a literal', () => {
    expect(sent.filter((s) => s.unreadable > 0).map((s) => s.file)).toEqual([]);
    expect(allSent.size).toBeGreaterThan(0);
  });

  it('every command a client sends is registered by the backend', () => {
    const missing = sent.flatMap(({ file, names }) =>
      names.filter((n) => !registered.has(n) && !AWAITED.has(n)).map((n) => `${n} (${file})`),
    );
    expect(missing).toEqual([]);
  });

  it('every awaited command is still sent and still unregistered', () => {
    const landed = [...AWAITED].filter((n) => registered.has(n)).map((n) => `${n}: registered now, take it off the awaited list`);
    const dropped = [...AWAITED].filter((n) => !allSent.has(n)).map((n) => `${n}: no client sends it`);
    expect([...landed, ...dropped]).toEqual([]);
  });

  it('only the ipc folder reaches the backend, and views never hold a client', () => {
    const offenders: string[] = [];
    for (const { file, text } of pageSources()) {
      const isInvoke = file === 'src/stores/ipc/invoke.ts';
      const isBridge = file === 'src/lib/bridge.ts';
      if (!isInvoke && /\.invoke\s*\(/.test(text)) offenders.push(`${file}: calls the bridge's invoke`);
      if (!isBridge && /__PELMORA__/.test(text)) offenders.push(`${file}: reads the bridge object`);
      const view = file.startsWith('src/components/');
      if (view && (/\b(?:ipcClient|graphClient|adminClient)\b/.test(text) || /import\s*\{[^}]*\binvoke\b/.test(text))) {
        offenders.push(`${file}: a view uses a client`);
      }
    }
    expect(offenders).toEqual([]);
  });
});
