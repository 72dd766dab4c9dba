import { beforeEach, describe, expect, it } from 'vitest';
import { activateTab, closeTab, openConsole, tabsStore } from '../src/stores/tabs/tabsStore';
import {
  closePane,
  initialPanes,
  layoutForCount,
  openInPane,
  openToSide,
  panesStore,
  ruleClosePane,
  ruleOpenInPane,
  ruleOpenToSide,
  ruleSetSplit,
  ruleShowTab,
  ruleTabsClosed,
  setLayout,
  showTab,
  toggleMaximize,
  type PanesState,
} from '../src/stores/layout/panesStore';
import { connA, resetStores } from './helpers';

const S = (layout: PanesState['layout'], panes: (string | null)[], focused = 0, maximized: number | null = null): PanesState => ({
  layout,
  panes,
  focused,
  maximized,
});

describe('pane rules', () => {
  it.each([
    ['single → cols2 takes the active tab', S('single', []), 'cols2', 'a', S('cols2', ['a', null])],
    ['single → grid with no active tab', S('single', []), 'grid', null, S('grid', [null, null, null, null])],
    ['grid → cols2 cuts slots and focus', S('grid', ['a', 'b', 'c', 'd'], 3, 2), 'cols2', 'x', S('cols2', ['a', 'b'], 1)],
    ['cols2 → cols3 grows with an empty slot', S('cols2', ['a', 'b'], 1), 'cols3', 'x', S('cols3', ['a', 'b', null], 1)],
  ])('rule 1: %s', (_n, from, layout, active, to) => {
    expect(ruleSetSplit(from, layout as PanesState['layout'], active as string | null)).toEqual(to);
  });

  it.each([
    ['outside a split nothing changes', S('single', []), 'a', S('single', [])],
    ['a tab in another slot takes the focus', S('cols3', ['a', 'b', 'c'], 0), 'c', S('cols3', ['a', 'b', 'c'], 2)],
    ['a tab in no slot replaces the focused one', S('cols2', ['a', 'b'], 1), 'z', S('cols2', ['a', 'z'], 1)],
    ['a maximized view moves to the tab', S('grid', ['a', 'b', 'c', 'd'], 2, 2), 'a', S('grid', ['a', 'b', 'c', 'd'], 0, 0)],
  ])('rule 2: %s', (_n, from, tab, to) => {
    expect(ruleShowTab(from, tab)).toEqual(to);
  });

  it.each([
    ['from single splits first', S('single', []), 'b', 1, 'a', S('cols2', ['a', 'b'], 1)],
    ['moves a tab instead of duplicating it', S('cols3', ['a', 'b', 'c'], 0), 'a', 2, 'a', S('cols3', [null, 'b', 'a'], 2)],
    ['an index outside the slots changes nothing further', S('cols2', ['a', 'b']), 'z', 5, 'a', S('cols2', ['a', 'b'])],
    ['clears maximized', S('cols2', ['a', 'b'], 0, 0), 'z', 1, 'a', S('cols2', ['a', 'z'], 1)],
  ])('rule 3: %s', (_n, from, tab, index, active, to) => {
    expect(ruleOpenInPane(from, tab, index, active)).toEqual(to);
  });

  it.each([
    ['the active tab from single: pane 2 empty and focused', S('single', []), 'a', 'a', S('cols2', ['a', null], 1)],
    ['another tab from single goes to pane 2', S('single', []), 'b', 'a', S('cols2', ['a', 'b'], 1)],
    ['fills the first empty slot', S('cols3', ['a', null, null], 0), 'b', 'a', S('cols3', ['a', 'b', null], 1)],
    ['grows cols3 to grid', S('cols3', ['a', 'b', 'c'], 1), 'd', 'b', S('grid', ['a', 'b', 'c', 'd'], 3)],
    ['fails in a full grid', S('grid', ['a', 'b', 'c', 'd']), 'e', 'a', null],
  ])('rule 4: %s', (_n, from, tab, active, to) => {
    expect(ruleOpenToSide(from, tab, active)).toEqual(to);
  });

  it.each([
    ['pane 2 of cols3 leaves panes 1 and 3', S('cols3', ['a', 'b', 'c'], 2), 1, S('cols2', ['a', 'c'], 1)],
    ['focus before the closed pane stays', S('grid', ['a', 'b', 'c', 'd'], 0, 3), 2, S('cols3', ['a', 'b', 'd'], 0)],
    ['closing the focused last pane moves focus down', S('cols3', ['a', 'b', 'c'], 2), 2, S('cols2', ['a', 'b'], 1)],
    ['one pane of cols2 returns to single', S('cols2', ['a', 'b'], 1), 0, initialPanes()],
    ['outside a split nothing changes', S('single', []), 0, S('single', [])],
  ])('rule 5: %s', (_n, from, index, to) => {
    expect(ruleClosePane(from, index)).toEqual(to);
  });

  it.each([
    ['empties slots of closed tabs', S('cols2', ['a', 'b'], 1), ['a', 'x'], S('cols2', ['a', null], 1)],
    ['keeps an all-empty split while tabs are open', S('cols2', ['a', 'b']), ['x'], S('cols2', [null, null])],
    ['collapses to single when no tab is open', S('grid', ['a', null, 'c', null], 2), [], initialPanes()],
  ])('rule 6: %s', (_n, from, open, to) => {
    expect(ruleTabsClosed(from, new Set(open as string[]))).toEqual(to);
  });

  it('picks the layout for a pane count', () => {
    expect([0, 1, 2, 3, 4, 5].map(layoutForCount)).toEqual(['single', 'single', 'cols2', 'cols3', 'grid', 'grid']);
  });
});

describe('panes store with the tabs store', () => {
  let tabs: string[];
  const panes = () => panesStore.getState();
  const active = () => tabsStore.getState().activeTabId;

  beforeEach(() => {
    resetStores();
    tabs = [
      openConsole(connA, 'app'),
      openConsole(connA, 'app'),
      openConsole(connA, 'app'),
      openConsole(connA, 'app'),
      openConsole(connA, 'app'),
    ];
    activateTab(tabs[0]);
  });

  it('openToSide on the active tab, then clicking another tab fills pane 2', () => {
    expect(openToSide(tabs[0])).toBe(true);
    expect(panes()).toMatchObject({ layout: 'cols2', panes: [tabs[0], null], focused: 1 });
    showTab(tabs[1]);
    expect(panes().panes).toEqual([tabs[0], tabs[1]]);
    expect(active()).toBe(tabs[1]);
  });

  it('setLayout cols2 from single keeps the focus on pane 1; single re-activates the focused tab', () => {
    setLayout('cols2');
    expect(panes()).toMatchObject({ panes: [tabs[0], null], focused: 0 });
    openInPane(tabs[2], 1);
    expect(active()).toBe(tabs[2]);
    setLayout('single');
    expect(panes()).toEqual(initialPanes());
    expect(active()).toBe(tabs[2]);
  });

  it('refuses a fifth pane', () => {
    setLayout('grid');
    tabs.slice(0, 4).forEach((t, i) => openInPane(t, i));
    expect(openToSide(tabs[4])).toBe(false);
    expect(panes().panes).toEqual(tabs.slice(0, 4));
  });

  it('closing a pane of cols2 activates the remaining tab', () => {
    setLayout('cols2');
    openInPane(tabs[1], 1);
    closePane(1);
    expect(panes().layout).toBe('single');
    expect(active()).toBe(tabs[0]);
  });

  it('maximizing and then picking a tab of another pane moves the maximized view', () => {
    setLayout('grid');
    tabs.slice(0, 4).forEach((t, i) => openInPane(t, i));
    toggleMaximize(2);
    expect(panes()).toMatchObject({ focused: 2, maximized: 2 });
    activateTab(tabs[0]);
    expect(panes()).toMatchObject({ focused: 0, maximized: 0 });
    toggleMaximize(0);
    expect(panes().maximized).toBeNull();
  });

  it('a newly active tab goes into the focused pane; closing tabs empties their slots', () => {
    setLayout('cols2');
    openInPane(tabs[1], 1);
    activateTab(tabs[3]);
    expect(panes().panes).toEqual([tabs[0], tabs[3]]);
    closeTab(tabs[0]);
    expect(panes().panes[0]).toBeNull();
    for (const t of tabsStore.getState().tabs.map((x) => x.id)) closeTab(t);
    expect(panes()).toEqual(initialPanes());
  });
});
