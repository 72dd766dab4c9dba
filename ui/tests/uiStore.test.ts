import { beforeEach, describe, expect, it, vi } from 'vitest';
import { clampSidebarWidth } from '../src/stores/layout/uiStore';

describe('clampSidebarWidth', () => {
  it.each([
    // [width, window width, result]
    [700, 1000, 600],
    [700, 1200, 700],
    [900, 1200, 720],
    [900, 2000, 720],
    [500, 300, 180],
    [100, 1600, 180],
    [280, 200, 180],
    [250.4, 1600, 250],
    [250.5, 1600, 251],
    [599.7, 999, 599],
  ])('width %d in a %d px window is %d', (width, windowWidth, result) => {
    expect(clampSidebarWidth(width, windowWidth)).toBe(result);
  });

  it('a width of 700 shrinks to 600 at 1000 px and stays 600 when the window grows', () => {
    const shrunk = clampSidebarWidth(700, 1000);
    expect(clampSidebarWidth(shrunk, 1600)).toBe(600);
  });
});

describe('persistence of "pelmora-ui"', () => {
  beforeEach(() => {
    localStorage.clear();
    vi.resetModules();
  });

  const load = async () => (await import('../src/stores/layout/uiStore')).uiStore;
  const stored = () => JSON.parse(localStorage.getItem('pelmora-ui') ?? 'null');

  it('writes only the persisted fields with version 1 after a change', async () => {
    const ui = await load();
    ui.setState({ sidebarWidth: 333, paletteOpen: true, sidePanel: null });
    expect(stored()).toEqual({
      state: { consoleLayout: 'stacked', consoleSplit: { side: 0.6, stacked: 0.6 }, sidebarWidth: 333, inspectorWidth: 380 },
      version: 1,
    });
  });

  it.each([
    [
      'same version: fields laid over the defaults',
      { state: { sidebarWidth: 400 }, version: 1 },
      { sidebarWidth: 400, consoleLayout: 'stacked', inspectorWidth: 380 },
    ],
    [
      'older version: migrated keeping its fields',
      { state: { sidebarWidth: 410, consoleLayout: 'side' }, version: 0 },
      { sidebarWidth: 410, consoleLayout: 'side' },
    ],
    [
      'stored non-persisted fields are ignored',
      { state: { sidePanel: null, paletteOpen: true, sidebarWidth: 300 }, version: 1 },
      { sidePanel: 'explorer', paletteOpen: false, sidebarWidth: 300 },
    ],
    ['garbage is ignored', 'not json', { sidebarWidth: 280 }],
  ])('%s', async (_name, record, expected) => {
    localStorage.setItem('pelmora-ui', typeof record === 'string' ? record : JSON.stringify(record));
    const ui = await load();
    expect(ui.getState()).toMatchObject(expected);
  });

  it('rewrites a record of another version as version 1', async () => {
    localStorage.setItem('pelmora-ui', JSON.stringify({ state: { sidebarWidth: 410, inspectorWidth: 500 }, version: 0 }));
    await load();
    expect(stored()).toMatchObject({ state: { sidebarWidth: 410, inspectorWidth: 500 }, version: 1 });
  });

  it('works unpersisted when storage throws', async () => {
    const setItem = Storage.prototype.setItem;
    const getItem = Storage.prototype.getItem;
    Storage.prototype.setItem = () => {
      throw new Error('quota');
    };
    Storage.prototype.getItem = () => {
      throw new Error('denied');
    };
    try {
      const ui = await load();
      expect(() => ui.setState({ sidebarWidth: 300 })).not.toThrow();
      expect(ui.getState().sidebarWidth).toBe(300);
    } finally {
      Storage.prototype.setItem = setItem;
      Storage.prototype.getItem = getItem;
    }
  });

  it('side panel toggling and the tab-groups record of another version', async () => {
    const { toggleSidePanel, uiStore } = await import('../src/stores/layout/uiStore');
    toggleSidePanel('explorer');
    expect(uiStore.getState().sidePanel).toBeNull();
    toggleSidePanel('explorer');
    expect(uiStore.getState().sidePanel).toBe('explorer');
    toggleSidePanel('scripts');
    expect(uiStore.getState().sidePanel).toBe('scripts');

    localStorage.setItem('pelmora-tab-groups', JSON.stringify({ state: { groupBy: 'none' }, version: 3 }));
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const groups = (await import('../src/stores/tabs/tabGroupsStore')).tabGroupsStore;
    err.mockRestore();
    expect(groups.getState().groupBy).toBe('connection');
  });
});
