import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { DialogHost } from '../src/components/dialogs/DialogHost';
import {
  closeToolDialog,
  confirmStore,
  openBackup,
  openRestore,
  openRunSqlFile,
  setScriptTarget,
} from '../src/stores/dialogs/dialogStores';
import { profilesStore, type SessionRecord } from '../src/stores/connections/profilesStore';
import { explorerStore } from '../src/stores/explorer/explorerStore';
import { connA, resetStores } from './helpers';
import { fakeBridge } from './fakeBridge';

const session = (patch: Partial<SessionRecord> = {}): SessionRecord => ({
  connectionId: 'A',
  sessionId: 'S1',
  serverVersion: '15.4',
  defaultDatabase: 'app',
  readOnly: false,
  poolerMode: false,
  showSystemSchemas: false,
  databases: [],
  ...patch,
});

const tools = (major: number) => ({
  pgDump: [{ path: '/usr/lib/postgresql/bin/pg_dump', version: `${major}.2`, major }],
  pgRestore: [{ path: '/usr/lib/postgresql/bin/pg_restore', version: `${major}.2`, major }],
  psql: [{ path: '/usr/lib/postgresql/bin/psql', version: `${major}.2`, major }],
  searched: ['PATH'],
});

function setUp(sessionPatch: Partial<SessionRecord> = {}, toolMajor = 15) {
  resetStores();
  fakeBridge().reset();
  fakeBridge().on('pg_tools_info', () => tools(toolMajor));
  fakeBridge().on('list_schemas', () => []);
  profilesStore.setState({ sessions: { A: session(sessionPatch) } });
  explorerStore.setState({
    databases: { 'A/app': { expanded: true, loading: false, loaded: true, error: null, schemas: [] } },
    schemas: {},
    groups: {},
  });
  render(<DialogHost />);
}

// the dialogs are chunks of their own: load them once, before the first test waits on one
beforeAll(async () => {
  await Promise.all([
    import('../src/components/tools/BackupDialog'),
    import('../src/components/tools/RestoreDialog'),
    import('../src/components/tools/RunSqlFileDialog'),
  ]);
});

afterEach(() => {
  act(() => {
    closeToolDialog();
    setScriptTarget(null);
  });
  fakeBridge().saveDialog = () => Promise.resolve(null);
  fakeBridge().openDialog = () => Promise.resolve(null);
});

describe('backup dialog', () => {
  it('sends the dump with the chosen destination, shows its progress and the saved size', async () => {
    setUp();
    fakeBridge().saveDialog = (o) => Promise.resolve(`/home/me/${o.defaultPath}`);
    let finish!: (v: unknown) => void;
    fakeBridge().on('dump_database', () => new Promise((resolve) => (finish = resolve)));
    act(() => openBackup(connA, 'app'));
    await screen.findByText(/pg_dump 15\.2/);
    const start = screen.getByRole('button', { name: 'Back up' });
    expect(start.hasAttribute('disabled')).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Choose…' }));
    await waitFor(() => expect(start.hasAttribute('disabled')).toBe(false));
    fireEvent.click(start);
    const call = fakeBridge().calls.find((c) => c.command === 'dump_database')!;
    expect(call.args).toMatchObject({ sessionId: 'S1', database: 'app', options: { format: 'custom', jobs: null } });
    expect(String(call.args.destPath)).toMatch(/^\/home\/me\/app-\d{8}\.dump$/);
    act(() =>
      fakeBridge().emit('dump-progress', {
        executionId: call.args.executionId,
        line: 'pg_dump: dumping contents of table "public.t"',
        objects: 1,
      }),
    );
    expect(screen.getByText('Working…')).toBeTruthy();
    expect(screen.getByText('1 tables')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Cancel backup' })).toBeTruthy();
    await act(async () => finish({ path: call.args.destPath, bytes: 2048, elapsedMs: 1250, warnings: ['pg_dump: warning: x'] }));
    expect(screen.getByRole('status').textContent).toContain(`Saved 2.0 kB to ${call.args.destPath} in 1.3 s.`);
    expect(screen.getByRole('button', { name: 'Back up again' })).toBeTruthy();
    // the footer's Close beside the frame's own close button
    expect(screen.getAllByRole('button', { name: 'Close' })).toHaveLength(2);
  });

  it('refuses to start with a pg_dump older than the server and says which to install', async () => {
    setUp({ serverVersion: '16.1' }, 15);
    fakeBridge().saveDialog = () => Promise.resolve('/tmp/x.dump');
    act(() => openBackup(connA, 'app'));
    await screen.findByText(/older than this server/);
    fireEvent.click(screen.getByRole('button', { name: 'Choose…' }));
    await screen.findByDisplayValue('/tmp/x.dump');
    expect(screen.getByRole('button', { name: 'Back up' }).hasAttribute('disabled')).toBe(true);
  });

  it('says a cancelled backup kept nothing', async () => {
    setUp();
    fakeBridge().saveDialog = () => Promise.resolve('/tmp/x.dump');
    fakeBridge().on('dump_database', () => {
      throw 'cancelled';
    });
    act(() => openBackup(connA, 'app'));
    fireEvent.click(await screen.findByRole('button', { name: 'Choose…' }));
    await screen.findByDisplayValue('/tmp/x.dump');
    await waitFor(() => expect(screen.getByRole('button', { name: 'Back up' }).hasAttribute('disabled')).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Back up' }));
    expect(await screen.findByText('Cancelled. Nothing was kept.')).toBeTruthy();
  });
});

describe('dialog host', () => {
  it('replaces an open backup dialog with a fresh one for another database', async () => {
    setUp();
    act(() => openBackup(connA, 'app'));
    fireEvent.click(await screen.findByRole('button', { name: 'Chosen schemas' }));
    expect(screen.getByRole('button', { name: 'Chosen schemas' }).getAttribute('aria-pressed')).toBe('true');
    act(() => openBackup(connA, 'other'));
    await screen.findByText('Back up other');
    expect(screen.queryByText('Back up app')).toBeNull();
    expect(screen.getByRole('button', { name: 'Whole database' }).getAttribute('aria-pressed')).toBe('true');
  });
});

describe('restore dialog', () => {
  it('asks before dropping objects and sends the archive options', async () => {
    setUp();
    fakeBridge().openDialog = () => Promise.resolve('/tmp/app.dump');
    fakeBridge().on('backup_format', () => 'custom');
    fakeBridge().on('restore_database', () => ({ format: 'custom', elapsedMs: 900, warnings: [], errors: [] }));
    act(() => openRestore(connA, 'app'));
    fireEvent.click(await screen.findByRole('button', { name: 'File…' }));
    await screen.findByText('Detected: Custom archive');
    fireEvent.click(screen.getByLabelText('Drop objects first (--clean --if-exists)'));
    fireEvent.click(screen.getByRole('button', { name: 'Restore' }));
    await waitFor(() => expect(confirmStore.getState().pending?.title).toBe('Drop objects and restore?'));
    act(() => confirmStore.getState().pending!.answer(true));
    expect(await screen.findByText('Restored in 0.9 s.')).toBeTruthy();
    const call = fakeBridge().calls.find((c) => c.command === 'restore_database')!;
    expect(call.args).toMatchObject({ sourcePath: '/tmp/app.dump', options: { clean: true, jobs: 1, content: 'all' } });
  });

  it('shows why a source is not a backup and keeps the restore off', async () => {
    setUp();
    fakeBridge().openDialog = () => Promise.resolve('/tmp/x.gz');
    fakeBridge().on('backup_format', () => {
      throw 'This file is gzip-compressed. Decompress it first, then restore the result.';
    });
    act(() => openRestore(connA, 'app'));
    fireEvent.click(await screen.findByRole('button', { name: 'File…' }));
    expect((await screen.findByRole('alert')).textContent).toContain('gzip-compressed');
    expect(screen.getByRole('button', { name: 'Restore' }).hasAttribute('disabled')).toBe(true);
  });
});

describe('run SQL file dialog', () => {
  it('sends nothing when the confirmation is declined, and lists the failed statements of a run', async () => {
    setUp();
    fakeBridge().openDialog = () => Promise.resolve('/tmp/seed.sql');
    fakeBridge().on('sql_file_info', () => ({ name: 'seed.sql', sizeBytes: 100 }));
    fakeBridge().on('run_sql_file', () => ({
      statements: 3,
      errors: [{ index: 2, line: 5, message: 'relation "nope" does not exist', code: '42P01' }],
      errorCount: 1,
      warnings: [],
      warningCount: 0,
      copiedRows: 0,
      bytesRead: 100,
      totalBytes: 100,
      elapsedMs: 40,
      cancelled: false,
      stopped: false,
      rolledBack: false,
    }));
    act(() => openRunSqlFile(connA, 'app'));
    fireEvent.click(await screen.findByRole('button', { name: 'Choose file...' }));
    await screen.findByText('seed.sql');
    fireEvent.click(screen.getByRole('button', { name: 'Run file' }));
    await waitFor(() => expect(confirmStore.getState().pending?.title).toBe('Run this file?'));
    act(() => confirmStore.getState().pending!.answer(false));
    await waitFor(() => expect(confirmStore.getState().pending).toBeNull());
    expect(fakeBridge().calls.some((c) => c.command === 'run_sql_file')).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: 'Run file' }));
    await waitFor(() => expect(confirmStore.getState().pending).not.toBeNull());
    act(() => confirmStore.getState().pending!.answer(true));
    expect(await screen.findByText('Ran 3 statements with 1 error.')).toBeTruthy();
    expect(screen.getByText('Line 5 · statement 2 · 42P01')).toBeTruthy();
    expect(screen.getByText('relation "nope" does not exist')).toBeTruthy();
  });
});
