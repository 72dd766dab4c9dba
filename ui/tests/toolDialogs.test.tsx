import { describe, expect, it } from 'vitest';
import { act, render, renderHook, screen } from '@testing-library/react';
import { formatDuration, parseMajor } from '../src/lib/toolFormat';
import { idleToolRun, toolRunReducer, useToolRun, type ToolRunState } from '../src/stores/dialogs/toolRun';
import {
  canStartBackup,
  defaultBackupName,
  dumpOptions,
  filterTables,
  INITIAL_BACKUP_FORM,
  parseTableList,
  type BackupForm,
} from '../src/components/tools/backupModel';
import {
  changeRestoreForm,
  databaseHoldsObjects,
  INITIAL_RESTORE_FORM,
  restoredText,
  restoreOptions,
  restoreQuestion,
} from '../src/components/tools/restoreModel';
import { runFileMessage, summaryStatus, withSingleTransaction } from '../src/components/tools/runSqlFileModel';
import { ProgressBar, ToolStatus } from '../src/components/tools/ToolParts';
import type { ScriptRunSummary, SchemaObjects } from '../src/lib/types';
import type { FakeBridge } from './fakeBridge';

const fake = () => window.__PELMORA__ as FakeBridge;

describe('tool runs', () => {
  it('keeps the last six lines of its own run and ends in one of three states', () => {
    let s: ToolRunState<string> = idleToolRun();
    s = toolRunReducer(s, { type: 'progress', line: 'before the run', objects: 9 });
    expect(s.lines).toEqual([]);
    s = toolRunReducer(s, { type: 'start' });
    for (let i = 1; i <= 8; i++) s = toolRunReducer(s, { type: 'progress', line: `line ${i}`, objects: i });
    expect(s.lines).toEqual(['line 3', 'line 4', 'line 5', 'line 6', 'line 7', 'line 8']);
    expect(s.objects).toBe(8);
    const cases: [Parameters<typeof toolRunReducer<string>>[1], Partial<ToolRunState<string>>][] = [
      [
        { type: 'done', result: 'ok' },
        { result: 'ok', error: null, cancelled: false },
      ],
      [
        { type: 'failed', error: 'cancelled' },
        { result: null, error: null, cancelled: true },
      ],
      [
        { type: 'failed', error: 'pg_dump failed with exit code 1.' },
        { error: 'pg_dump failed with exit code 1.', cancelled: false },
      ],
    ];
    for (const [action, expected] of cases) {
      const end = toolRunReducer(s, action);
      expect(end).toMatchObject({ running: false, ...expected });
      // a late event of the finished run changes nothing
      expect(toolRunReducer(end, { type: 'progress', line: 'late', objects: 99 })).toBe(end);
      // a new run starts from a clean slate
      expect(toolRunReducer(end, { type: 'start' })).toEqual({ ...idleToolRun(), running: true });
    }
  });

  it('takes only the events of its run in flight and cancels that run', async () => {
    const { result } = renderHook(() => useToolRun<string>('dump-progress'));
    let finish!: (v: string) => void;
    let runId = '';
    let running!: Promise<void>;
    act(() => {
      running = result.current.run((id) => {
        runId = id;
        return new Promise<string>((resolve) => (finish = resolve));
      });
    });
    act(() => {
      fake().emit('dump-progress', { executionId: 'another run', line: 'not mine', objects: 5 });
      fake().emit('dump-progress', { executionId: runId, line: 'pg_dump: dumping contents of table', objects: 1 });
    });
    expect(result.current.lines).toEqual(['pg_dump: dumping contents of table']);
    act(() => result.current.cancel());
    expect(fake().calls.at(-1)).toMatchObject({ command: 'cancel_query', args: { executionId: runId } });
    await act(async () => {
      finish('done');
      await running;
    });
    expect(result.current).toMatchObject({ running: false, result: 'done' });
  });

  it('formats durations and reads major versions', () => {
    expect([9_900, 42_000, 59_600, 307_000, 3_900_000].map(formatDuration)).toEqual(['9.9 s', '42 s', '1m 00s', '5m 07s', '1h 05m']);
    expect(parseMajor('16.4 (Debian 16.4-1)')).toBe(16);
    expect(parseMajor('17beta1')).toBe(17);
    expect(parseMajor('')).toBeNull();
    expect(parseMajor(undefined)).toBeNull();
  });

  it('draws the bar full past 1 and empty without a value', () => {
    render(<ProgressBar value={1.2} label="Bytes read" />);
    render(<ProgressBar value={null} label="Unknown" />);
    expect(screen.getByRole('progressbar', { name: 'Bytes read' }).getAttribute('aria-valuenow')).toBe('100');
    expect(screen.getByRole('progressbar', { name: 'Unknown' }).getAttribute('aria-valuenow')).toBeNull();
  });

  it('says where it looked when no tool exists and warns about an old one', () => {
    const { rerender } = render(<ToolStatus name="pg_dump" found={[]} searched={['PATH', '/usr/lib/postgresql/*/bin']} />);
    expect(screen.getByRole('alert').textContent).toBe(
      'pg_dump not found - install the PostgreSQL client tools. Looked in PATH, /usr/lib/postgresql/*/bin.',
    );
    rerender(
      <ToolStatus name="pg_dump" found={[{ path: '/usr/bin/pg_dump', version: '15.8', major: 15 }]} searched={[]} needsMajor={16} />,
    );
    expect(screen.getByText(/older than this server/).textContent).toBe(
      'The newest pg_dump is version 15, older than this server (version 16). Install the PostgreSQL 16 client tools.',
    );
  });
});

describe('backup dialog rules', () => {
  const form = (patch: Partial<BackupForm>): BackupForm => ({ ...INITIAL_BACKUP_FORM, destination: '/b/x.dump', ...patch });
  const ready = { hasSession: true, toolMajor: 16, serverMajor: 15, running: false };

  it('sends only the options that apply to the format', () => {
    const cases: [string, Partial<BackupForm>, object][] = [
      ['defaults', {}, { format: 'custom', compression: null, jobs: null, clean: false }],
      ['level 0', { compression: '0' }, { compression: 0 }],
      ['tar ignores the level', { format: 'tar', compression: '5' }, { compression: null, jobs: null }],
      ['plain ignores the level', { format: 'plain', compression: '5', clean: true }, { compression: null, clean: true }],
      ['clean only for plain', { format: 'custom', clean: true }, { clean: false }],
      ['blank jobs', { format: 'directory', jobs: '' }, { jobs: 1 }],
      ['zero jobs', { format: 'directory', jobs: '0' }, { jobs: 1 }],
      ['too many jobs', { format: 'directory', jobs: '50' }, { jobs: 32 }],
      ['schemas only in their scope', { scope: 'database', schemas: ['a'] }, { schemas: [] }],
      ['chosen schemas', { scope: 'schemas', schemas: ['a'] }, { schemas: ['a'], tables: [] }],
    ];
    for (const [name, patch, expected] of cases) expect(dumpOptions(form(patch)), name).toMatchObject(expected);
    expect(parseTableList('audit, ,billing.Log.old')).toEqual([
      { schema: 'public', name: 'audit' },
      { schema: 'billing', name: 'Log.old' },
    ]);
  });

  it('starts only with a usable tool, a destination and a non-empty choice', () => {
    expect(canStartBackup(form({}), ready)).toBe(true);
    expect(canStartBackup(form({ destination: null }), ready)).toBe(false);
    expect(canStartBackup(form({}), { ...ready, toolMajor: 14 })).toBe(false);
    expect(canStartBackup(form({}), { ...ready, toolMajor: null })).toBe(false);
    expect(canStartBackup(form({}), { ...ready, running: true })).toBe(false);
    expect(canStartBackup(form({ scope: 'schemas' }), ready)).toBe(false);
    expect(canStartBackup(form({ scope: 'schemas', schemas: ['s'] }), ready)).toBe(true);
    expect(canStartBackup(form({ scope: 'tables' }), ready)).toBe(false);
  });

  it('names the file after the database and the UTC day', () => {
    const day = new Date('2026-03-04T23:30:00Z');
    expect(defaultBackupName('shop', 'custom', day)).toBe('shop-20260304.dump');
    expect(defaultBackupName('shop', 'directory', day)).toBe('shop-20260304');
    expect(
      filterTables(
        [
          { schema: 'Sales', name: 'Orders' },
          { schema: 'public', name: 'x' },
        ],
        'sales.ord',
      ),
    ).toEqual([{ schema: 'Sales', name: 'Orders' }]);
  });
});

describe('restore dialog rules', () => {
  const objects = (patch: Partial<SchemaObjects>): SchemaObjects => ({
    tables: [],
    views: [],
    materializedViews: [],
    sequences: [],
    functions: [],
    types: [],
    ...patch,
  });
  const schema = (name: string, system = false) => ({ name, owner: null, system, comment: null });

  it('sends a plain file nothing but the single-transaction choice', () => {
    const all = {
      ...INITIAL_RESTORE_FORM,
      clean: true,
      create: true,
      noOwner: true,
      noPrivileges: true,
      exitOnError: true,
      jobs: '4',
      content: 'schema_only' as const,
    };
    expect(restoreOptions({ ...all, singleTransaction: true }, 'plain')).toEqual({
      content: 'all',
      clean: false,
      create: false,
      noOwner: false,
      noPrivileges: false,
      singleTransaction: true,
      exitOnError: false,
      jobs: null,
    });
    expect(restoreOptions(all, 'custom').jobs).toBe(4);
    expect(restoreOptions(all, 'tar').jobs).toBeNull();
    const single = changeRestoreForm(all, { singleTransaction: true });
    expect(single.create).toBe(false);
    expect(restoreOptions(single, 'directory').jobs).toBeNull();
    expect(changeRestoreForm(all, { content: 'data_only' }).clean).toBe(false);
  });

  it('asks before dropping, names the database inside the backup, and asks for a database with objects', () => {
    const clean = { ...INITIAL_RESTORE_FORM, clean: true };
    expect(restoreQuestion('shop', true, clean, false)).toEqual({
      title: 'Drop objects and restore?',
      message:
        'Restoring with "drop objects first" deletes the objects of shop that the backup also holds, with their data, before recreating them. This can\'t be undone.',
    });
    expect(restoreQuestion('shop', true, { ...clean, create: true }, false)?.message).toContain(
      'the database named inside the backup, which may differ from shop, is dropped and re-created with all its data.',
    );
    expect(restoreQuestion('shop', false, clean, false)).toBeNull();
    expect(restoreQuestion('shop', false, clean, true)?.title).toBe('Restore into a database that has data?');
    expect(restoreQuestion('shop', true, INITIAL_RESTORE_FORM, false)).toBeNull();

    expect(databaseHoldsObjects([schema('public'), schema('pg_catalog', true)], objects({}))).toBe(false);
    expect(databaseHoldsObjects([schema('public')], objects({ types: [{} as never] }))).toBe(true);
    expect(databaseHoldsObjects([schema('public'), schema('sales')], objects({}))).toBe(true);
  });

  it('reports errors of a finished restore', () => {
    expect(restoredText(2_460, 0)).toBe('Restored in 2.5 s.');
    expect(restoredText(2_460, 1)).toBe('Restored in 2.5 s, with 1 error.');
    expect(restoredText(2_460, 25)).toBe('Restored in 2.5 s, with 25 errors.');
  });
});

describe('run SQL file rules', () => {
  const summary = (patch: Partial<ScriptRunSummary>): ScriptRunSummary => ({
    statements: 12,
    errors: [],
    errorCount: 0,
    warnings: [],
    warningCount: 0,
    copiedRows: 0,
    bytesRead: 0,
    totalBytes: 0,
    elapsedMs: 0,
    cancelled: false,
    stopped: false,
    rolledBack: false,
    ...patch,
  });

  it('states how the run ended', () => {
    expect(summaryStatus(summary({ cancelled: true, rolledBack: true, stopped: true }))).toEqual({
      text: 'Cancelled after 12 statements. Everything was rolled back.',
      tone: 'warn',
    });
    expect(summaryStatus(summary({ stopped: true, statements: 1 })).text).toBe('Stopped at the first error, after 1 statement.');
    expect(summaryStatus(summary({ errorCount: 1 })).text).toBe('Ran 12 statements with 1 error.');
    expect(summaryStatus(summary({ errorCount: 600 })).text).toBe('Ran 12 statements with 600 errors.');
    expect(summaryStatus(summary({}))).toEqual({ text: 'Ran 12 statements without errors.', tone: 'ok' });
  });

  it('ties single transaction to stopping at the first error and says so before running', () => {
    const continuing = { stopOnError: false, singleTransaction: false };
    const single = withSingleTransaction(continuing, true);
    expect(single).toEqual({ stopOnError: true, singleTransaction: true });
    expect(withSingleTransaction(single, false)).toEqual({ stopOnError: true, singleTransaction: false });
    expect(runFileMessage({ name: 'seed.sql', sizeBytes: 2048 }, 'shop', 'Local', single)).toBe(
      'seed.sql (2.0 kB) runs on shop of Local. It runs in one transaction, so an error undoes all of it.',
    );
  });
});
