import { beforeEach, describe, expect, it } from 'vitest';
import { profilesStore } from '../src/stores/connections/profilesStore';
import { openConsole, tabsStore } from '../src/stores/tabs/tabsStore';
import { consoleOf, consolesStore, setScript } from '../src/stores/consoles/consolesStore';
import { detach, isDirty, open, save, savedScriptsStore, scriptFolder } from '../src/stores/scripts/savedScriptsStore';
import { deferred, fakeBridge } from './fakeBridge';
import { connA, resetStores, sessionA } from './helpers';

let dialogAnswers: (string | null)[] = [];
let dialogCalls: unknown[] = [];

beforeEach(() => {
  resetStores();
  consolesStore.setState({ consoles: {} });
  savedScriptsStore.setState({ saved: [], files: {}, saving: false, saveError: null, listError: null });
  dialogAnswers = [];
  dialogCalls = [];
  fakeBridge().saveDialog = (options) => {
    dialogCalls.push(options);
    return Promise.resolve(dialogAnswers.shift() ?? null);
  };
  fakeBridge().on('suggest_script_path', () => '/home/ann/pelmora-scripts/script-1.sql');
  fakeBridge().on('save_script', (a) => {
    const path = (a.path as string | null) ?? '/home/ann/pelmora-scripts/script-1.sql';
    return { path, name: path.split('/').pop(), modifiedMs: 1 };
  });
  fakeBridge().on('list_saved_scripts', () => []);
});

describe('saving', () => {
  it('asks for a file the first time, writes to it the second time, and asks again for save as', async () => {
    const tab = openConsole(connA, 'app');
    setScript(tab, 'select 1');
    dialogAnswers = ['/home/ann/work/q.sql'];
    await save();
    expect(dialogCalls).toEqual([
      { defaultPath: '/home/ann/pelmora-scripts/script-1.sql', filters: [{ name: 'SQL', extensions: ['sql'] }] },
    ]);
    expect(savedScriptsStore.getState().files[tab]).toEqual({ path: '/home/ann/work/q.sql', name: 'q.sql', savedContent: 'select 1' });
    expect(isDirty(tab)).toBe(false);
    setScript(tab, 'select 2');
    expect(isDirty(tab)).toBe(true);
    await save();
    expect(dialogCalls).toHaveLength(1);
    expect(
      fakeBridge()
        .calls.filter((c) => c.command === 'save_script')
        .map((c) => c.args),
    ).toEqual([
      { path: '/home/ann/work/q.sql', content: 'select 1' },
      { path: '/home/ann/work/q.sql', content: 'select 2' },
    ]);
    await save(true);
    expect(dialogCalls).toHaveLength(2);
  });

  it('a dismissed dialog still saves under the backend suggestion, and detach makes the next save ask', async () => {
    const tab = openConsole(connA, 'app');
    await save();
    const sent = fakeBridge().calls.find((c) => c.command === 'save_script');
    expect(sent?.args.path).toBeNull();
    expect(sent?.args.content).toContain('-- Runs on app.');
    expect(savedScriptsStore.getState().files[tab].name).toBe('script-1.sql');
    detach(tab);
    await save();
    expect(dialogCalls).toHaveLength(2);
  });

  it('does nothing while a save is in flight, and keeps a failure', async () => {
    openConsole(connA, 'app');
    const gate = deferred<string>();
    fakeBridge().on('suggest_script_path', () => gate.promise);
    const first = save();
    await save();
    gate.reject('io error: disk full');
    await first;
    expect(fakeBridge().calls.filter((c) => c.command === 'suggest_script_path')).toHaveLength(1);
    expect(savedScriptsStore.getState()).toMatchObject({ saving: false, saveError: 'io error: disk full' });
  });
});

describe('opening', () => {
  const entry = { path: '/home/ann/w/q.sql', name: 'q.sql', modifiedMs: 1 };

  it('needs a connection', async () => {
    await open(entry);
    expect(savedScriptsStore.getState().listError).toBe('Connect to a server to open q.sql.');
  });

  it('opens a console on the first live session and then activates it instead of opening a second', async () => {
    profilesStore.setState({
      profiles: [{ id: 'A', name: 'prod', color: null, summary: 's', database: null, readOnly: false }],
      sessions: { A: sessionA() },
    });
    fakeBridge().on('read_saved_script', () => 'select 42;\n');
    await open(entry);
    const { tabs } = tabsStore.getState();
    expect(tabs).toHaveLength(1);
    expect(consoleOf(consolesStore.getState(), tabs[0].id).script).toBe('select 42;\n');
    openConsole(connA, 'app');
    await open(entry);
    expect(tabsStore.getState().tabs).toHaveLength(2);
    expect(tabsStore.getState().activeTabId).toBe(tabs[0].id);
  });

  it('a failed read refreshes the list and says why', async () => {
    openConsole(connA, 'app');
    fakeBridge().on('read_saved_script', () => {
      throw 'not found: /home/ann/w/q.sql';
    });
    await open(entry);
    expect(fakeBridge().calls.some((c) => c.command === 'list_saved_scripts')).toBe(true);
    expect(savedScriptsStore.getState().listError).toBe("Couldn't open q.sql: not found: /home/ann/w/q.sql");
  });
});

it.each([
  ['/home/alice/work/a.sql', '~/work'],
  ['/home/alice/a.sql', '~'],
  ['/homeland/a.sql', '/homeland'],
  ['/a.sql', '/a.sql'],
  ['a.sql', 'a.sql'],
  ['C:\\Users\\bob\\x\\a.sql', '~\\x'],
  ['/Users/bob/a.sql', '~'],
])('scriptFolder(%s)', (path, expected) => {
  expect(scriptFolder(path)).toBe(expected);
});
