import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import QuickOpen from '../src/components/palette/QuickOpenPalette';
import { paletteActions } from '../src/components/palette/paletteActions';
import { explorerStore } from '../src/stores/explorer/explorerStore';
import { profilesStore, type SessionRecord } from '../src/stores/connections/profilesStore';
import { openConsole, openDiagram, tabsStore, type Tab } from '../src/stores/tabs/tabsStore';
import { panesStore } from '../src/stores/layout/panesStore';
import { savedScriptsStore } from '../src/stores/scripts/savedScriptsStore';
import { setPaletteOpen, uiStore } from '../src/stores/layout/uiStore';
import type { SchemaObjects } from '../src/lib/types';
import { fakeBridge } from './fakeBridge';
import { connA, connB, flush, resetStores, tableInfo } from './helpers';

// The list measures itself; jsdom has no layout to observe.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;
Element.prototype.scrollIntoView ??= () => {};

const session = (id: string): SessionRecord => ({
  connectionId: id,
  sessionId: `S${id}`,
  serverVersion: '15.4',
  defaultDatabase: 'app',
  readOnly: false,
  poolerMode: false,
  showSystemSchemas: false,
  databases: [],
});
const profile = (c: { id: string; name: string; summary: string }) => ({ ...c, color: null, database: null, readOnly: false });
const objects = (tables: string[], views: string[] = []): SchemaObjects => ({
  tables: tables.map((name) => ({ name, kind: 'r', rowEstimate: null, comment: null })),
  views: views.map((name) => ({ name, kind: 'v', rowEstimate: null, comment: null })),
  materializedViews: [],
  sequences: [],
  functions: [],
  types: [],
});
const node = (o: SchemaObjects) => ({ expanded: true, loading: false, loaded: true, error: null, objects: o });

beforeEach(() => {
  resetStores();
  explorerStore.setState({ databases: {}, schemas: {}, groups: {} });
  savedScriptsStore.setState({ saved: [], files: {}, listError: null });
  fakeBridge().on('list_saved_scripts', () => [
    { path: '/home/ann/pelmora-scripts/orders report.sql', name: 'orders report.sql', modifiedMs: 1 },
  ]);
  uiStore.setState({ paletteOpen: false });
});

const rows = () => [...document.querySelectorAll('[cmdk-item]')].map((el) => el.textContent);
const headings = () => [...document.querySelectorAll('[cmdk-group-heading]')].map((el) => el.textContent);

async function openPalette() {
  render(<QuickOpen />);
  await act(async () => {
    setPaletteOpen(true);
    await flush();
  });
}

function type(text: string) {
  fireEvent.change(screen.getByPlaceholderText('Search tables, scripts and actions'), { target: { value: text } });
}

describe('quick-open palette', () => {
  it('offers only saved scripts and the actions that need no tab while nothing is connected', async () => {
    profilesStore.setState({ profiles: [profile(connA)] });
    explorerStore.setState({ schemas: { 'A/app/public': node(objects(['orders'])) } });
    await openPalette();
    expect(headings()).toEqual(['Saved scripts', 'Actions']);
    expect(rows()).toEqual([
      'orders report.sql/home/ann/pelmora-scripts/orders report.sql',
      'New connectionCtrl N',
      'Switch to light theme',
      'Toggle ExplorerCtrl B',
      'Ask the AssistantCtrl L',
      'Assistant settings',
      'Open logs folder',
    ]);
  });

  it('ranks tables across connections and opens the chosen one with Enter', async () => {
    profilesStore.setState({ profiles: [profile(connA), profile(connB)], sessions: { A: session('A'), B: session('B') } });
    explorerStore.setState({
      schemas: {
        'A/app/public': node(objects(['orders', 'customers'], ['order_totals'])),
        'A/app/sales': node(objects(['backorders'])),
        'B/app/public': node(objects(['orders'])),
      },
    });
    fakeBridge().on('describe_table', () => tableInfo(['id'], ['id'], 'sales', 'backorders'));
    fakeBridge().on('browse_table', () => ({ columns: [], rows: [], hasMore: false, elapsedMs: 1, notices: [] }));
    await openPalette();
    await act(async () => type('order'));
    expect(headings()[0]).toBe('Tables');
    expect(rows().slice(0, 4)).toEqual([
      'PRordersapp · prod',
      'PRorder_totalsviewapp · prod',
      'STordersapp · staging',
      'PRsales.backordersapp · prod',
    ]);
    expect(document.querySelector('.quick-open-mark')?.textContent).toBe('order');
    const input = screen.getByPlaceholderText('Search tables, scripts and actions');
    const selected = () => document.querySelector('[cmdk-item][data-selected="true"]')?.textContent;
    // Up from the first row wraps to the last one, Down from there back to the first.
    await act(async () => fireEvent.keyDown(input, { key: 'ArrowUp' }));
    expect(selected()).toBe(rows()[rows().length - 1]);
    await act(async () => fireEvent.keyDown(input, { key: 'ArrowDown' }));
    expect(selected()).toBe('PRordersapp · prod');
    await act(async () => type('back'));
    expect(rows()).toEqual(['PRsales.backordersapp · prod']);
    await act(async () => {
      fireEvent.keyDown(input, { key: 'Enter' });
      await flush();
    });
    expect(uiStore.getState().paletteOpen).toBe(false);
    const opened = tabsStore.getState().tabs.map((t) => t.id);
    expect(opened).toEqual(['A/app/sales.backorders']);
    expect(fakeBridge().calls.find((c) => c.command === 'describe_table')?.args).toMatchObject({
      sessionId: 'SA',
      schema: 'sales',
      table: 'backorders',
    });
  });

  it('says when nothing matches and clears the search on the next opening', async () => {
    await openPalette();
    await act(async () => type('zzz top'));
    expect(screen.getByText('Nothing matches “zzz top”.')).toBeTruthy();
    await act(async () => {
      setPaletteOpen(false);
      await flush();
    });
    await act(async () => {
      setPaletteOpen(true);
      await flush();
    });
    expect((screen.getByPlaceholderText('Search tables, scripts and actions') as HTMLInputElement).value).toBe('');
    expect(fakeBridge().calls.filter((c) => c.command === 'list_saved_scripts')).toHaveLength(2);
  });

  it('counts tables beyond the 50 it shows', async () => {
    profilesStore.setState({ profiles: [profile(connA)], sessions: { A: session('A') } });
    explorerStore.setState({ schemas: { 'A/app/public': node(objects(Array.from({ length: 75 }, (_, i) => `t${i}`))) } });
    await openPalette();
    expect(headings()[0]).toBe('Tables50 of 75 · type to search');
    await act(async () => type('t'));
    expect(headings()[0]).toBe('Tables50 of 75 · keep typing to narrow');
  });
});

describe('palette actions', () => {
  const labels = (tab: Tab | null, layout: 'single' | 'cols2' = 'single') =>
    paletteActions({ activeTab: tab, layout, themeId: 'dark' }).map((a) => [a.label, a.where ?? '', a.shortcut ?? '']);

  it('offers the tab actions on the active tab, without the current layout', () => {
    openConsole(connA, 'app');
    const consoleTab = tabsStore.getState().tabs[0];
    expect(labels(consoleTab, 'cols2')).toEqual([
      ['New connection', '', 'Ctrl N'],
      ['New console on app', 'prod', ''],
      ['Server activity of app', 'prod', ''],
      ['Run SQL file on app...', 'prod', ''],
      ['Back up app with pg_dump', 'prod', ''],
      ['Restore a backup into app', 'prod', ''],
      ['Open the tab to the side', '', 'Ctrl \\'],
      ['Editor: single pane', '', 'Ctrl Alt 1'],
      ['Split the editor: 3 columns', '', 'Ctrl Alt 3'],
      ['Split the editor: Grid 2 × 2', '', 'Ctrl Alt 4'],
      ['Switch to light theme', '', ''],
      ['Toggle Explorer', '', 'Ctrl B'],
      ['Ask the Assistant', '', 'Ctrl L'],
      ['Assistant settings', '', ''],
      ['Open logs folder', '', ''],
    ]);
  });

  it("offers CSV import on tables and partitioned tables only, into the tab's table", () => {
    const cases: [string, boolean][] = [
      ['r', true],
      ['p', true],
      ['v', false],
      ['f', false],
    ];
    for (const [relkind, offered] of cases) {
      const tab = { kind: 'table', id: 't', connection: connA, database: 'app', schema: 'sales', table: 'orders', relkind } as Tab;
      const labels = paletteActions({ activeTab: tab, layout: 'single', themeId: 'light' }).map((a) => a.label);
      expect(labels.includes('Import CSV into sales.orders...'), relkind).toBe(offered);
    }
  });

  it('opens the schema diagram from a table tab focused on the table, and from a diagram tab unfocused', () => {
    tabsStore.setState({
      tabs: [{ kind: 'table', id: 't', connection: connA, database: 'app', schema: 'sales', table: 'orders' } as Tab],
      activeTabId: 't',
    });
    const fromTable = paletteActions({ activeTab: tabsStore.getState().tabs[0], layout: 'single', themeId: 'light' });
    const diagram = fromTable.find((a) => a.label === 'Schema diagram of app.sales');
    expect(diagram?.where).toBe('prod');
    expect(fromTable.find((a) => a.id === 'theme')?.label).toBe('Switch to dark theme');
    diagram?.perform();
    const opened = tabsStore.getState().tabs.find((t) => t.kind === 'diagram');
    expect(opened).toMatchObject({ id: 'diagram:A/app/sales', focus: 'orders' });
    openDiagram(connB, 'app', 'public');
    const diagramTab = tabsStore.getState().tabs.find((t) => t.id === 'diagram:B/app/public') as Tab;
    expect(paletteActions({ activeTab: diagramTab, layout: 'single', themeId: 'dark' }).map((a) => a.label)).toContain(
      'Schema diagram of app.public',
    );
    expect(panesStore.getState().layout).toBe('single');
  });
});
