import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { ServerActivityView } from '../src/components/activity/ServerActivityView';
import ManageExtensionsDialog from '../src/components/admin/ManageExtensionsDialog';
import { ConfirmDialog } from '../src/components/dialogs/ConfirmDialog';
import type { ActivityRow, AvailableExtension } from '../src/lib/adminRecords';
import { profilesStore, type SessionRecord } from '../src/stores/connections/profilesStore';
import { confirmStore } from '../src/stores/dialogs/dialogStores';
import type { ActivityTab } from '../src/stores/tabs/tabsStore';
import { fakeBridge } from './fakeBridge';
import { connA, flush, resetStores } from './helpers';

const live = (readOnly = false): SessionRecord => ({
  connectionId: connA.id,
  sessionId: 's1',
  serverVersion: '15.8',
  defaultDatabase: 'shop',
  readOnly,
  poolerMode: false,
  showSystemSchemas: false,
  databases: [],
});

const row = (pid: number, extra: Partial<ActivityRow> = {}): ActivityRow => ({
  pid,
  user: 'app',
  database: 'shop',
  application: 'psql',
  clientAddr: null,
  state: 'active',
  waitEventType: null,
  waitEvent: null,
  backendType: 'client backend',
  xactStart: null,
  xactAgeMs: null,
  queryStart: null,
  queryAgeMs: 10,
  blockedBy: [],
  query: 'select 1',
  own: false,
  ...extra,
});

const tab: ActivityTab = { kind: 'activity', id: 'activity:A/shop', connection: connA, database: 'shop' };
const calls = (command: string) => fakeBridge().calls.filter((c) => c.command === command);

describe('the activity view', () => {
  beforeEach(() => {
    resetStores();
    profilesStore.setState({ sessions: { [connA.id]: live() } });
  });

  it('reads once on opening, lists rows and switches to locks', async () => {
    fakeBridge().on('server_activity', () => [
      row(7, { state: 'idle in transaction', xactAgeMs: 60001 }),
      row(8, { blockedBy: [7], waitEventType: 'Lock', waitEvent: 'transactionid', own: true }),
    ]);
    fakeBridge().on('server_locks', () => []);
    render(<ServerActivityView tab={tab} shown />);
    await act(flush);
    expect(calls('server_activity')).toHaveLength(1);
    expect(screen.getByText('blocked by 7')).toBeTruthy();
    expect(screen.getByText('Lock: transactionid')).toBeTruthy();
    expect(screen.getByText('this app')).toBeTruthy();
    // Cancel only for an active statement; terminate for every client session.
    expect((screen.getByRole('button', { name: 'Cancel the query of 7' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Cancel the query of 8' }) as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByRole('button', { name: 'Terminate session 7' }) as HTMLButtonElement).disabled).toBe(false);

    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Locks' }));
      await flush();
    });
    expect(calls('server_locks').map((c) => c.json)).toEqual(['{"sessionId":"s1","database":"shop","all":false}']);
    expect(screen.getByText('Nothing waits for a lock.')).toBeTruthy();
  });

  it('declining the terminate question sends nothing and reads nothing more', async () => {
    fakeBridge().on('server_activity', () => [row(9)]);
    render(
      <>
        <ServerActivityView tab={tab} shown={false} />
        <ConfirmDialog />
      </>,
    );
    await act(flush);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Terminate session 9' }));
      await flush();
    });
    expect(confirmStore.getState().pending?.message).toBe(
      'Ends the connection of app, rolling back what its transaction has done. It is running: select 1',
    );
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
      await flush();
    });
    expect(calls('signal_backend')).toHaveLength(0);
    expect(calls('server_activity')).toHaveLength(1);
  });

  it('keeps the last list under a failed reading and says so', async () => {
    let fail = false;
    fakeBridge().on('server_activity', () => {
      if (fail) throw 'session s1 is not connected';
      return [row(5)];
    });
    render(<ServerActivityView tab={tab} shown={false} />);
    await act(flush);
    fail = true;
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
      await flush();
    });
    expect(screen.getByText('session s1 is not connected')).toBeTruthy();
    expect(screen.getByText('5')).toBeTruthy();
  });

  it('without a session says the connection is not connected and reads nothing', () => {
    profilesStore.setState({ sessions: {} });
    render(<ServerActivityView tab={tab} shown />);
    expect(screen.getByText('prod is not connected.')).toBeTruthy();
    expect(fakeBridge().calls).toEqual([]);
  });
});

describe('the extensions dialog', () => {
  const list: AvailableExtension[] = [
    { name: 'hstore', defaultVersion: '1.8', installedVersion: '1.7', schema: 'public', comment: null },
    { name: 'citext', defaultVersion: '1.6', installedVersion: null, schema: null, comment: null },
  ];
  beforeEach(() => {
    resetStores();
    fakeBridge().on('list_available_extensions', () => list);
    // the tree's reload after a change
    fakeBridge().on('list_schemas', () => []);
    fakeBridge().on('list_extensions', () => []);
  });

  it('disables every action on a read-only connection and says why', async () => {
    profilesStore.setState({ sessions: { [connA.id]: live(true) } });
    render(<ManageExtensionsDialog target={{ connection: connA, sessionId: 's1', database: 'shop' }} onClose={() => undefined} />);
    await act(flush);
    expect(screen.getByText(/is read-only, so extensions can't be installed/)).toBeTruthy();
    for (const name of ['Install', 'Update', 'Drop hstore']) {
      expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
    }
    expect(screen.getByText('1.7 → 1.8')).toBeTruthy();
  });

  it('installs into the typed schema after the question, then reloads', async () => {
    profilesStore.setState({ sessions: { [connA.id]: live() } });
    render(
      <>
        <ManageExtensionsDialog target={{ connection: connA, sessionId: 's1', database: 'shop' }} onClose={() => undefined} />
        <ConfirmDialog />
      </>,
    );
    await act(flush);
    fireEvent.change(screen.getByRole('combobox', { name: 'Schema for new installs' }), { target: { value: '  My S ' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Install' }));
      await flush();
    });
    expect(confirmStore.getState().pending?.message).toBe(
      'Runs CREATE EXTENSION IF NOT EXISTS citext into schema My S in shop, at version 1.6.',
    );
    await act(async () => {
      confirmStore.getState().pending!.answer(true);
      await flush();
      await flush();
    });
    expect(calls('extension_action').map((c) => c.json)).toEqual([
      '{"sessionId":"s1","database":"shop","name":"citext","action":{"kind":"install","schema":"My S"}}',
    ]);
    expect(calls('list_available_extensions').length).toBeGreaterThanOrEqual(2);
  });
});
