import { beforeEach, describe, expect, it, vi } from 'vitest';
import { activateTab, closeTab, openConsole, tabsStore, type Tab } from '../src/stores/tabs/tabsStore';
import { panesStore, setLayout } from '../src/stores/layout/panesStore';
import {
  buildTabGroups,
  createGroup,
  displayedGroups,
  moveToGroup,
  openGroupSideBySide,
  renameGroup,
  tabGroupsStore,
  toggleCollapsed,
  ungroup,
} from '../src/stores/tabs/tabGroupsStore';
import { tabTitle } from '../src/lib/tabTitle';
import { connA, connB, resetStores } from './helpers';

const toast = vi.hoisted(() => vi.fn());
vi.mock('sonner', () => ({ toast: Object.assign(toast, { error: vi.fn() }) }));

const console_ = (id: string, conn = connA): Tab => ({
  kind: 'console',
  id,
  connection: conn,
  database: 'app',
  number: 1,
  fromAssistant: false,
});

describe('buildTabGroups', () => {
  const tabs = [console_('a1'), console_('b1', connB), console_('a2')];

  it.each([
    [
      'by connection, in order of first appearance',
      'connection',
      [],
      {},
      null,
      [
        ['connection:A', ['a1', 'a2']],
        ['connection:B', ['b1']],
      ],
    ],
    ['none: one ungrouped run', 'none', [], {}, null, [['ungrouped', ['a1', 'b1', 'a2']]]],
    [
      'manual groups first, the rest by connection',
      'connection',
      [{ id: 'g', name: 'Mine' }],
      { a2: 'g', b1: 'g' },
      null,
      [
        ['g', ['b1', 'a2']],
        ['connection:A', ['a1']],
      ],
    ],
    [
      'an empty manual group shows only while renamed',
      'none',
      [
        { id: 'g', name: 'G' },
        { id: 'h', name: 'H' },
      ],
      {},
      'h',
      [
        ['h', []],
        ['ungrouped', ['a1', 'b1', 'a2']],
      ],
    ],
    ['a membership in a vanished group counts as none', 'none', [], { a1: 'gone' }, null, [['ungrouped', ['a1', 'b1', 'a2']]]],
  ])('%s', (_n, groupBy, groups, membership, renaming, expected) => {
    const built = buildTabGroups(tabs, groupBy as 'connection' | 'none', groups, membership, renaming);
    expect(built.map((g) => [g.id, g.tabs.map((t) => t.id)])).toEqual(expected);
  });

  it('names connection groups after the connection', () => {
    const [g] = buildTabGroups(tabs, 'connection', [], {}, null);
    expect(g).toMatchObject({ kind: 'connection', name: 'prod', connection: connA });
  });
});

describe('tab groups store', () => {
  let ids: string[];
  beforeEach(() => {
    resetStores();
    toast.mockClear();
    ids = [openConsole(connA, 'app'), openConsole(connA, 'app'), openConsole(connB, 'app')];
  });

  it('createGroup names "Group n", joins the tab and starts renaming; an empty name keeps it', () => {
    const g = createGroup(ids[0]);
    expect(tabGroupsStore.getState()).toMatchObject({ groups: [{ id: g, name: 'Group 1' }], membership: { [ids[0]]: g }, renaming: g });
    renameGroup(g, '   ');
    expect(tabGroupsStore.getState()).toMatchObject({ groups: [{ name: 'Group 1' }], renaming: null });
    renameGroup(g, '  Reports ');
    expect(tabGroupsStore.getState().groups[0].name).toBe('Reports');
    expect(tabGroupsStore.getState().groups[0].id).toBe(g);
    const h = createGroup(ids[1]);
    expect(tabGroupsStore.getState().groups.find((x) => x.id === h)?.name).toBe('Group 2');
  });

  it('closing the last tab of a manual group removes it; a group being renamed survives', () => {
    const g = createGroup(ids[0]);
    renameGroup(g, 'Mine');
    const h = createGroup(ids[1]);
    closeTab(ids[0]);
    closeTab(ids[1]);
    expect(tabGroupsStore.getState().groups.map((x) => x.id)).toEqual([h]);
    expect(tabGroupsStore.getState().membership).toEqual({});
  });

  it('moving a tab out empties and prunes its group, and expands the target', () => {
    const g = createGroup(ids[0]);
    renameGroup(g, 'G');
    toggleCollapsed('connection:A');
    moveToGroup(ids[0], null);
    expect(tabGroupsStore.getState().groups).toEqual([]);
    expect(tabGroupsStore.getState().collapsed['connection:A']).toBeUndefined();
  });

  it('ungroup sends the tabs back to automatic grouping', () => {
    const g = createGroup(ids[0]);
    moveToGroup(ids[2], g);
    ungroup(g);
    expect(displayedGroups().map((x) => x.id)).toEqual(['connection:A', 'connection:B']);
  });

  it("collapsing the active tab's group in single activates the first tab of the next expanded group", () => {
    activateTab(ids[0]);
    toggleCollapsed('connection:A');
    expect(tabsStore.getState().activeTabId).toBe(ids[2]);
    // Activating a tab of a collapsed group in single expands it again.
    activateTab(ids[1]);
    expect(tabGroupsStore.getState().collapsed['connection:A']).toBeUndefined();
  });

  it('collapsing in a split changes nothing else', () => {
    activateTab(ids[0]);
    setLayout('cols2');
    toggleCollapsed('connection:A');
    expect(tabsStore.getState().activeTabId).toBe(ids[0]);
  });

  it('opens the first four of six tabs side by side with a toast', () => {
    const more = [openConsole(connA, 'app'), openConsole(connA, 'app'), openConsole(connA, 'app'), openConsole(connA, 'app')];
    const group = displayedGroups().find((g) => g.id === 'connection:A')!;
    expect(group.tabs).toHaveLength(6);
    openGroupSideBySide(group);
    expect(panesStore.getState()).toMatchObject({ layout: 'grid', panes: [ids[0], ids[1], more[0], more[1]], focused: 0 });
    expect(toast).toHaveBeenCalledWith('Opened the first 4 of 6 tabs', { description: 'Four panes is the most the editor splits into.' });
  });

  it.each([
    [2, 'cols2'],
    [3, 'cols3'],
  ])('a group of %d tabs opens as %s; one tab does nothing', (n, layout) => {
    const extra = Array.from({ length: n - 2 }, () => openConsole(connA, 'app'));
    const group = displayedGroups().find((g) => g.id === 'connection:A')!;
    openGroupSideBySide(group);
    expect(panesStore.getState().layout).toBe(layout);
    expect(panesStore.getState().panes).toEqual([ids[0], ids[1], ...extra]);
    setLayout('single');
    openGroupSideBySide(displayedGroups().find((g) => g.id === 'connection:B')!);
    expect(panesStore.getState().layout).toBe('single');
    expect(toast).not.toHaveBeenCalled();
  });
});

describe('tabTitle', () => {
  const base = { connection: connA, database: 'app' };
  it.each([
    [{ ...base, kind: 'table', id: 't', schema: 'public', table: 'orders' }, 'orders'],
    [{ ...base, kind: 'table', id: 't', schema: 'sales', table: 'orders' }, 'sales.orders'],
    [{ ...base, kind: 'diagram', id: 'd', schema: 'sales', focus: null }, 'sales diagram'],
    [{ ...base, kind: 'activity', id: 'a' }, 'app activity'],
    [{ ...base, kind: 'console', id: 'c', number: 1, fromAssistant: false }, 'app console'],
    [{ ...base, kind: 'console', id: 'c', number: 3, fromAssistant: false }, 'app console 3'],
  ])('%# %s', (tab, title) => expect(tabTitle(tab as unknown as Tab)).toBe(title));
});
