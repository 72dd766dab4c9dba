import { beforeEach, describe, expect, it } from 'vitest';
import { profilesStore } from '../src/stores/connections/profilesStore';
import { consolesStore, setScript } from '../src/stores/consoles/consolesStore';
import { confirmStore, type PendingQuestion } from '../src/stores/dialogs/dialogStores';
import {
  askCloseAllTabs,
  askCloseOtherTabs,
  askCloseTab,
  askCloseTabs,
  askDisconnect,
  askDisconnectAll,
} from '../src/stores/scripts/discardGuard';
import { savedScriptsStore } from '../src/stores/scripts/savedScriptsStore';
import { openConsole, openDiagram, tabsStore } from '../src/stores/tabs/tabsStore';
import { fakeBridge } from './fakeBridge';
import { connA, connB, flush, resetStores, sessionA } from './helpers';

// Three consoles on A (one typed in, one bound to a file and changed since, one untouched), a diagram on A,
// and a typed-in console on B.
let typed = '';
let filed = '';
let clean = '';
let diagram = '';
let onB = '';

beforeEach(() => {
  resetStores();
  consolesStore.setState({ consoles: {} });
  savedScriptsStore.setState({ saved: [], files: {}, saving: false, saveError: null, listError: null });
  confirmStore.setState({ pending: null });
  profilesStore.setState({ sessions: { A: sessionA(), B: sessionA({ connectionId: 'B', sessionId: 'SB' }) } });
  typed = openConsole(connA, 'app');
  setScript(typed, 'select 1');
  filed = openConsole(connA, 'app');
  setScript(filed, 'select 2 -- changed');
  savedScriptsStore.setState({ files: { [filed]: { path: '/home/ann/q.sql', name: 'q.sql', savedContent: 'select 2' } } });
  clean = openConsole(connA, 'app');
  openDiagram(connA, 'app', 'public');
  diagram = tabsStore.getState().activeTabId!;
  onB = openConsole(connB, 'app');
  setScript(onB, 'select 3');
});

const openIds = () => tabsStore.getState().tabs.map((t) => t.id);
const questions: PendingQuestion[] = [];
confirmStore.subscribe((s) => {
  if (s.pending) questions.push(s.pending);
});

/** Runs an action, answers its question (if one comes) with `answer`, and returns the questions asked. */
async function act(action: () => Promise<void>, answer: boolean): Promise<PendingQuestion[]> {
  questions.length = 0;
  const done = action();
  await flush();
  confirmStore.getState().pending?.answer(answer);
  await done;
  return [...questions];
}

describe('closing or disconnecting with unsaved consoles', () => {
  it.each([
    ['one tab', () => askCloseTab(typed), ['app console'], () => [filed, clean, diagram, onB]],
    ['other tabs', () => askCloseOtherTabs(clean), ['app console', 'q.sql', 'app console'], () => [clean]],
    ['all tabs', () => askCloseAllTabs(), ['app console', 'q.sql', 'app console'], () => []],
    ['a group', () => askCloseTabs([typed, filed, clean, diagram]), ['app console', 'q.sql'], () => [onB]],
    ['a connection', () => askDisconnect('A'), ['app console', 'q.sql'], () => [onB]],
    ['some connections', () => askDisconnectAll(['B']), ['app console'], () => [typed, filed, clean, diagram]],
  ])('%s: one question naming every unsaved console; Discard closes', async (_name, action, names, left) => {
    const asked = await act(action, true);
    expect(asked).toHaveLength(1);
    expect(asked[0]).toMatchObject({
      title: 'Discard unsaved changes?',
      message: `${names.length} console(s) have changes that aren't saved: ${names.join(', ')}. Close without saving?`,
      confirmLabel: 'Discard',
    });
    expect(openIds()).toEqual(left());
  });

  it.each([
    ['one tab', () => askCloseTab(filed)],
    ['other tabs', () => askCloseOtherTabs(clean)],
    ['all tabs', () => askCloseAllTabs()],
    ['a group', () => askCloseTabs([clean, typed])],
    ['a connection', () => askDisconnect('A')],
    ['every connection', () => askDisconnectAll()],
  ])('%s: declining cancels the whole action', async (_name, action) => {
    const before = openIds();
    await act(action, false);
    expect(openIds()).toEqual(before);
    expect(Object.keys(profilesStore.getState().sessions)).toEqual(['A', 'B']);
    expect(fakeBridge().calls.filter((c) => c.command === 'disconnect' || c.command === 'release_tab')).toEqual([]);
  });

  it('asks nothing when every console that closes is saved or untouched', async () => {
    expect(await act(() => askCloseTabs([clean, diagram]), false)).toEqual([]);
    expect(openIds()).toEqual([typed, filed, onB]);
    setScript(filed, 'select 2');
    expect(await act(() => askCloseTab(filed), false)).toEqual([]);
    expect(openIds()).toEqual([typed, onB]);
  });

  it('disconnecting after Discard closes the session too', async () => {
    await act(() => askDisconnect('A'), true);
    expect(Object.keys(profilesStore.getState().sessions)).toEqual(['B']);
    expect(
      fakeBridge()
        .calls.filter((c) => c.command === 'disconnect')
        .map((c) => c.args.sessionId),
    ).toEqual(['S']);
  });
});
