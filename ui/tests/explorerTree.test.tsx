import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, onTestFinished } from 'vitest';
import { ExplorerPanel } from '../src/components/explorer/ExplorerPanel';
import { connectionErrorLabel, dropPlace, dropPositionOver, groupWindow, treeSearchMatches } from '../src/components/explorer/treeModel';
import type { ConnectionProfileSummary, RelationEntry, SchemaInfo, SchemaObjects } from '../src/lib/types';
import { explorerStore, type SchemaNode } from '../src/stores/explorer/explorerStore';
import { profilesStore, type SessionRecord } from '../src/stores/connections/profilesStore';
import { tabsStore } from '../src/stores/tabs/tabsStore';
import { graphStore } from '../src/stores/explorer/graphStore';
import { resetSidebarLayoutStore, type SidebarLayoutNode } from '../src/stores/layout/sidebarLayoutStore';
import { fakeBridge } from './fakeBridge';
import { flush, resetStores } from './helpers';

const objects = (patch: Partial<SchemaObjects> = {}): SchemaObjects => ({
  tables: [],
  views: [],
  materializedViews: [],
  sequences: [],
  functions: [],
  types: [],
  ...patch,
});
const rel = (name: string, kind = 'r', rowEstimate: number | null = null): RelationEntry => ({ name, kind, rowEstimate, comment: null });
const loadedSchema = (o: SchemaObjects, expanded = false): SchemaNode => ({
  expanded,
  loading: false,
  loaded: true,
  error: null,
  objects: o,
});
const schemaInfo = (name: string, system = false): SchemaInfo => ({ name, owner: null, system, comment: null });

describe('tree rules', () => {
  it.each([
    [
      'The saved password for this connection is missing from the system keychain. Edit the connection and enter it again.',
      'Needs password',
    ],
    ['no password is saved for this connection', 'Needs password'],
    ['FATAL: password authentication failed for user "app"', 'Auth failed'],
    ['SCRAM exchange failed', 'Auth failed'],
    ['connection timed out after 10000 ms', 'Timed out'],
    ['deadline exceeded', 'Timed out'],
    ['could not translate host name "nowhere"', 'Failed'],
  ])('%s → %s', (text, label) => {
    expect(connectionErrorLabel(text)).toBe(label);
  });

  it('search finds the connections with a loaded match and the first matching relation', () => {
    const schemas: Record<string, SchemaNode> = {
      'A/app/public': loadedSchema(objects({ functions: [{ name: 'order_total', args: '', kind: 'f', returns: null, oid: 1 }] })),
      'B/shop/sales/eu': loadedSchema(objects({ views: [rel('orders_v', 'v')], tables: [rel('ORDERS')] })),
      'C/x/y': { expanded: false, loading: true, loaded: false, error: null, objects: null },
    };
    const result = treeSearchMatches('  Order ', schemas);
    expect([...(result?.connectionIds ?? [])]).toEqual(['A', 'B']);
    expect(result?.first).toEqual({ connectionId: 'B', database: 'shop', schema: 'sales/eu', table: 'ORDERS', kind: 'r' });
    expect(treeSearchMatches('   ', schemas)).toBeNull();
    expect(treeSearchMatches('zzz', schemas)).toBeNull();
  });

  const layout: SidebarLayoutNode[] = [
    {
      type: 'folder',
      id: 'F',
      name: 'F',
      children: [
        { type: 'folder', id: 'G', name: 'G', children: [] },
        { type: 'connection', id: 'b' },
      ],
    },
    { type: 'connection', id: 'a' },
  ];
  it.each([
    ['before a connection', 'a', { nodeId: 'b', position: 'before' }, { parentId: 'F', index: 1 }],
    ['after a connection', 'a', { nodeId: 'b', position: 'after' }, { parentId: 'F', index: 2 }],
    ['inside a folder, at its end', 'a', { nodeId: 'F', position: 'inside' }, { parentId: 'F', index: 2 }],
    ['the end of the tree', 'b', { nodeId: null, position: 'end' }, { parentId: null, index: 2 }],
    ['a folder onto its own child folder', 'F', { nodeId: 'G', position: 'inside' }, null],
    ['a folder next to its own child', 'F', { nodeId: 'b', position: 'before' }, null],
  ] as const)('drop %s', (_name, dragged, indicator, place) => {
    expect(dropPlace(layout, dragged, indicator)).toEqual(place);
  });

  it.each([
    ['folder', false, 0.1, 'before'],
    ['folder', false, 0.5, 'inside'],
    ['folder', false, 0.9, 'inside'],
    ['folder', true, 0.9, 'after'],
    ['connection', false, 0.4, 'before'],
    ['connection', false, 0.6, 'after'],
  ] as const)('over a %s row (collapsed %s) at %s: %s', (kind, collapsed, fraction, position) => {
    expect(dropPositionOver(kind, collapsed, fraction)).toBe(position);
  });

  it.each([
    ['the top', 0, 800, 5000, { start: 0, end: 46, before: 0, after: (5000 - 46) * 24 }],
    ['scrolled to row 1000', 24000, 600, 5000, { start: 988, end: 1037, before: 988 * 24, after: (5000 - 1037) * 24 }],
    ['an offset between rows is rounded down', 24010, 600, 5000, { start: 988, end: 1037, before: 988 * 24, after: (5000 - 1037) * 24 }],
    ['past the end', 10_000_000, 600, 5000, { start: 4988, end: 5000, before: 4988 * 24, after: 0 }],
    ['above the list', -500, 240, 101, { start: 0, end: 22, before: 0, after: 79 * 24 }],
  ])('group window at %s', (_name, offset, height, count, expected) => {
    expect(groupWindow(offset, height, count)).toEqual(expected);
  });
});

const profile: ConnectionProfileSummary = { id: 'A', name: 'prod', color: null, summary: 'db:5432', database: 'app', readOnly: true };
const session = (patch: Partial<SessionRecord> = {}): SessionRecord => ({
  connectionId: 'A',
  sessionId: 'S1',
  serverVersion: '15.4',
  defaultDatabase: 'app',
  readOnly: false,
  poolerMode: false,
  showSystemSchemas: false,
  databases: [{ name: 'app', sizeBytes: 8_000_000, owner: null, encoding: null, comment: null }],
  ...patch,
});

async function renderExplorer(schemas: SchemaInfo[], nodes: Record<string, SchemaNode>, sessionPatch: Partial<SessionRecord> = {}) {
  fakeBridge().on('list_connection_profiles', () => [profile]);
  fakeBridge().on('get_sidebar_layout', () => ({ version: 1, root: [{ type: 'connection', id: 'A' }] }));
  fakeBridge().on('secret_backend_info', () => ({ backend: 'keyring', warning: null }));
  fakeBridge().on('graph_catalog', () => ({ age: false, vector: false, graphs: [], propertyGraphs: [] }));
  fakeBridge().on('list_extensions', () => []);
  profilesStore.setState({ sessions: { A: session(sessionPatch) } });
  explorerStore.setState({
    databases: { 'A/app': { expanded: true, loading: false, loaded: true, error: null, schemas } },
    schemas: nodes,
    groups: {},
  });
  const view = render(<ExplorerPanel />);
  // a live connection's catalog rows load their code on first use
  await act(async () => {
    await import('../src/components/explorer/CatalogRows');
    await flush();
  });
  return view;
}

const tree = () => screen.getByRole('tree', { name: 'Connections' });
const rowNames = () =>
  within(tree())
    .queryAllByRole('treeitem')
    .map((r) => r.querySelector('.tree-label')?.textContent);

describe('the Explorer panel', () => {
  beforeEach(() => {
    resetStores();
    resetSidebarLayoutStore();
    explorerStore.setState({ databases: {}, schemas: {}, groups: {} });
    graphStore.setState({ nodes: {}, open: {} });
  });

  it('with no saved profiles shows the empty state and no tree', async () => {
    fakeBridge().on('list_connection_profiles', () => []);
    render(<ExplorerPanel />);
    await act(flush);
    expect(screen.getByText('No connections yet. Add one to browse its databases.')).toBeTruthy();
    expect(screen.queryByRole('tree')).toBeNull();
  });

  it('an open group of 5,000 tables creates only the rows in view, keeping the full height', async () => {
    // jsdom has no layout: the tree's scroll container reports a view of 800 pixels.
    const own = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight');
    Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
      configurable: true,
      get(this: HTMLElement) {
        return this.hasAttribute('data-tree-scroll') ? 800 : 0;
      },
    });
    onTestFinished(() => {
      if (own) Object.defineProperty(HTMLElement.prototype, 'clientHeight', own);
      else delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
    });
    const tables = Array.from({ length: 5000 }, (_, i) => rel(`t${String(i).padStart(4, '0')}`, 'r', 1500));
    await renderExplorer([schemaInfo('public')], { 'A/app/public': loadedSchema(objects({ tables }), true) });
    await act(flush);
    const tableRows = rowNames().filter((n) => n?.startsWith('t'));
    expect(tableRows).toHaveLength(46);
    const win = tree().querySelector('.tree-window') as HTMLElement;
    const spacers = [win.firstElementChild, win.lastElementChild].map((el) => parseInt((el as HTMLElement).style.height, 10));
    expect(spacers[0] + spacers[1] + tableRows.length * 24).toBe(120_000);
  });

  it('rows show what the catalog holds: system schemas hidden, estimates, partitioned, and an empty Tables group', async () => {
    await renderExplorer([schemaInfo('public'), schemaInfo('empty'), schemaInfo('pg_catalog', true)], {
      'A/app/public': loadedSchema(
        objects({
          tables: [rel('orders', 'r', 12_345), rel('events', 'p', 5)],
          views: [rel('v1', 'v', 99)],
          functions: [{ name: 'f', args: 'integer', kind: 'p', returns: null, oid: 7 }],
        }),
        true,
      ),
      'A/app/empty': loadedSchema(objects(), true),
    });
    await act(flush);
    const text = tree().textContent ?? '';
    expect(rowNames()).not.toContain('pg_catalog');
    expect(text).toContain('12k');
    expect(text).toContain('partitioned');
    expect(rowNames()).toEqual([
      'prod',
      'app',
      'public',
      'Tables',
      'orders',
      'events',
      'Views',
      'Functions',
      'empty',
      'Tables',
      'Extensions',
    ]);
    expect(screen.getByText('None')).toBeTruthy();
    expect(screen.getByRole('img', { name: 'Connected · PostgreSQL 15.4' })).toBeTruthy();
  });

  it('with system schemas shown they appear marked "system"', async () => {
    await renderExplorer([schemaInfo('public'), schemaInfo('pg_catalog', true)], {}, { showSystemSchemas: true });
    await act(flush);
    const row = within(tree())
      .getAllByRole('treeitem')
      .find((r) => r.textContent?.startsWith('pg_catalog'));
    expect(row?.textContent).toBe('pg_catalogsystem');
  });

  it('search narrows to matching schemas and objects; Enter opens the first table; no match says so', async () => {
    fakeBridge().on('describe_table', () => {
      throw 'not yet';
    });
    await renderExplorer([schemaInfo('public'), schemaInfo('hr')], {
      'A/app/public': loadedSchema(objects({ tables: [rel('orders'), rel('users')], views: [rel('order_view', 'v')] })),
      'A/app/hr': loadedSchema(objects({ tables: [rel('staff')] })),
    });
    await act(flush);
    const box = screen.getByRole('searchbox', { name: 'Search connections and tables' });
    fireEvent.change(box, { target: { value: 'ORDER' } });
    expect(rowNames()).toEqual(['prod', 'app', 'public', 'Tables', 'orders', 'Views', 'order_view']);
    await act(async () => fireEvent.keyDown(box, { key: 'Enter' }));
    expect(tabsStore.getState().tabs.map((t) => t.id)).toEqual(['A/app/public.orders']);
    fireEvent.change(box, { target: { value: 'nothing here ' } });
    expect(screen.getByText('No connection or listed table matches “nothing here”.')).toBeTruthy();
    fireEvent.keyDown(box, { key: 'Escape' });
    expect((box as HTMLInputElement).value).toBe('');
  });

  it('a failed connect shows its short label and the whole text for assistive technology', async () => {
    fakeBridge().on('list_connection_profiles', () => [profile]);
    fakeBridge().on('get_sidebar_layout', () => null);
    profilesStore.setState({ connectErrors: { A: 'FATAL: password authentication failed for user "app"' } });
    render(<ExplorerPanel />);
    await act(flush);
    const row = within(tree()).getAllByRole('treeitem')[0];
    expect(row.querySelector('.conn-status-label')?.textContent).toBe('Auth failed: FATAL: password authentication failed for user "app"');
    expect(within(row).getByRole('button', { name: 'Retry connecting to prod' })).toBeTruthy();
    // A new profile joins the layout and it is saved once the read succeeded.
    expect(
      fakeBridge()
        .calls.filter((c) => c.command === 'save_sidebar_layout')
        .map((c) => c.json),
    ).toEqual(['{"layout":{"version":1,"root":[{"type":"connection","id":"A"}]}}']);
  });
});
