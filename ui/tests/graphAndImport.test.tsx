import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import {
  allSelected,
  ConnectionsImportExportDialog,
  connectionsCount,
  initialSelection,
} from '../src/components/connections/ConnectionsImportExportDialog';
import type { ImportPreviewEntry } from '../src/lib/types';
import { explorerStore, forgetConnection } from '../src/stores/explorer/explorerStore';
import {
  ensureGraphCatalog,
  graphStore,
  isGraphKeyOpen,
  labelPropertyKeys,
  refreshGraphCatalog,
  toggleGraphKey,
} from '../src/stores/explorer/graphStore';
import { deferred, fakeBridge } from './fakeBridge';
import { flush } from './helpers';

const catalog = { age: true, vector: false, graphs: [], propertyGraphs: [] };

describe('graph catalogs', () => {
  beforeEach(() => {
    fakeBridge().reset();
    explorerStore.setState({ databases: {}, schemas: {}, groups: {} });
    graphStore.setState({ nodes: {}, open: {} });
    explorerStore.setState({ databases: { 'A/app': { expanded: true, loading: false, loaded: true, error: null, schemas: [] } } });
  });

  it('loads once, and a disconnect forgets the catalog and its open states', async () => {
    fakeBridge().on('graph_catalog', () => catalog);
    await ensureGraphCatalog('A', 'S1', 'app');
    await ensureGraphCatalog('A', 'S1', 'app');
    expect(fakeBridge().calls).toHaveLength(1);
    toggleGraphKey('A/app#graphs');
    toggleGraphKey('A/app#graph:g');
    expect(isGraphKeyOpen(graphStore.getState(), 'A/app#graphs')).toBe(false);
    forgetConnection('A');
    expect(graphStore.getState()).toEqual({ nodes: {}, open: {} });
  });

  it('an answer that arrives after the database left the Explorer is dropped; a failure is loaded anew', async () => {
    const answer = deferred<typeof catalog>();
    fakeBridge().on('graph_catalog', () => answer.promise);
    const loading = ensureGraphCatalog('A', 'S1', 'app');
    forgetConnection('A');
    answer.resolve(catalog);
    await loading;
    expect(graphStore.getState().nodes).toEqual({});

    explorerStore.setState({ databases: { 'A/app': { expanded: true, loading: false, loaded: true, error: null, schemas: [] } } });
    fakeBridge().on('graph_catalog', () => {
      throw 'permission denied for schema ag_catalog';
    });
    await ensureGraphCatalog('A', 'S1', 'app');
    expect(graphStore.getState().nodes['A/app']).toMatchObject({
      loading: false,
      loaded: false,
      error: 'permission denied for schema ag_catalog',
    });
    fakeBridge().on('graph_catalog', () => catalog);
    await ensureGraphCatalog('A', 'S1', 'app');
    expect(graphStore.getState().nodes['A/app']).toMatchObject({ loaded: true, catalog });
  });

  it('property keys are asked once, a failure is forgotten, and a refresh empties the memo', async () => {
    let calls = 0;
    const ok = () => {
      calls += 1;
      return Promise.resolve(['name']);
    };
    expect(await labelPropertyKeys('S1/app/g/v/Person', () => Promise.reject('boom'))).toEqual([]);
    expect(await labelPropertyKeys('S1/app/g/v/Person', ok)).toEqual(['name']);
    expect(await labelPropertyKeys('S1/app/g/v/Person', ok)).toEqual(['name']);
    expect(calls).toBe(1);
    fakeBridge().on('graph_catalog', () => catalog);
    await ensureGraphCatalog('A', 'S1', 'app');
    await refreshGraphCatalog('A', 'S1', 'app');
    await labelPropertyKeys('S1/app/g/v/Person', ok);
    expect(calls).toBe(2);
  });
});

const entry = (index: number, patch: Partial<ImportPreviewEntry> = {}): ImportPreviewEntry => ({
  index,
  name: `c${index}`,
  address: 'db:5432',
  warning: null,
  error: null,
  exists: false,
  ...patch,
});

describe('the import and export dialog', () => {
  beforeEach(() => fakeBridge().reset());

  it.each([
    ['new importable entries are selected', [entry(0), entry(1, { exists: true }), entry(2, { error: 'no host' })], [0]],
    ['entries that all exist select nothing', [entry(0, { exists: true }), entry(1, { exists: true })], []],
  ])('%s', (_name, entries, selected) => {
    expect([...initialSelection(entries)]).toEqual(selected);
  });

  it('select all leaves out entries with errors and needs something importable', () => {
    expect(allSelected({ path: 'p', entries: [entry(0), entry(1, { error: 'x' })], selected: new Set([0]) })).toBe(true);
    expect(allSelected({ path: 'p', entries: [entry(0, { error: 'x' })], selected: new Set() })).toBe(false);
    expect([connectionsCount('Import', 1), connectionsCount('Imported', 2), connectionsCount('Exported', 1234)]).toEqual([
      'Import 1 connection',
      'Imported 2 connections',
      'Exported 1,234 connections',
    ]);
  });

  it('imports the chosen entries in ascending order and reports the result', async () => {
    const bridge = fakeBridge();
    bridge.openDialog = () => Promise.resolve('/tmp/servers.json');
    bridge.on('preview_connections_import', () => [
      entry(0, { exists: true }),
      entry(1, { warning: 'no password' }),
      entry(2, { error: 'bad port' }),
      entry(3),
    ]);
    bridge.on('import_connections', () => ({ imported: 2, errors: [], warnings: ['c1: no password'] }));
    bridge.on('list_connection_profiles', () => []);
    render(<ConnectionsImportExportDialog onClose={() => {}} />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Choose file...' })));
    expect(screen.getByText('2 of 4 selected')).toBeTruthy();
    expect((screen.getByRole('checkbox', { name: /c2/ }) as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('checkbox', { name: /c0/ }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Import 3 connections' })));
    await act(flush);
    expect(bridge.calls.find((c) => c.command === 'import_connections')?.json).toBe('{"srcPath":"/tmp/servers.json","selected":[0,1,3]}');
    expect(screen.getByText('Imported 2 connections.')).toBeTruthy();
    expect(screen.getByText('c1: no password')).toBeTruthy();
    expect(bridge.calls.map((c) => c.command)).toContain('list_connection_profiles');
  });
});
