import { beforeEach, describe, expect, it } from 'vitest';
import {
  connect,
  deleteProfile,
  disconnect,
  disconnectAll,
  profilesStore,
  refreshDatabases,
  refreshProfiles,
  saveProfile,
  sessionIdFor,
} from '../src/stores/connections/profilesStore';
import { openConsole, tabsStore } from '../src/stores/tabs/tabsStore';
import { deferred, fakeBridge } from './fakeBridge';
import { connA, connB, resetStores, sessionA } from './helpers';
import type { SessionInfo } from '../src/lib/types';

const info = (sessionId: string): SessionInfo => ({
  sessionId,
  serverVersion: '15.4',
  database: 'app',
  readOnly: false,
  poolerMode: false,
  showSystemSchemas: false,
});

const commands = () => fakeBridge().calls.map((c) => c.command);

beforeEach(() => {
  resetStores();
  // Connecting opens the default branch of the Explorer.
  fakeBridge().on('list_schemas', () => []);
});

describe('connecting', () => {
  it('stores the session with its databases and clears an old connect error', async () => {
    profilesStore.setState({ connectErrors: { A: 'old failure' } });
    fakeBridge().on('connect', () => info('S1'));
    fakeBridge().on('list_databases', () => [{ name: 'app', sizeBytes: null, owner: null, encoding: null, comment: null }]);
    await connect('A');
    expect(profilesStore.getState().sessions.A).toMatchObject({
      sessionId: 'S1',
      defaultDatabase: 'app',
      serverVersion: '15.4',
      databases: [{ name: 'app' }],
    });
    expect(profilesStore.getState().connectErrors).toEqual({});
    expect(profilesStore.getState().connecting).toEqual({});
    expect(sessionIdFor('A')).toBe('S1');
  });

  it('a second connect while the first is in flight starts nothing', async () => {
    const answer = deferred<SessionInfo>();
    fakeBridge().on('connect', () => answer.promise);
    fakeBridge().on('list_databases', () => []);
    const first = connect('A');
    await connect('A');
    answer.resolve(info('S1'));
    await first;
    expect(commands().filter((c) => c === 'connect')).toHaveLength(1);
  });

  it('a failed database listing closes the new session and keeps the error', async () => {
    fakeBridge().on('connect', () => info('S1'));
    fakeBridge().on('list_databases', () => {
      throw 'permission denied for database app';
    });
    await connect('A');
    expect(profilesStore.getState().sessions).toEqual({});
    expect(profilesStore.getState().connectErrors).toEqual({ A: 'permission denied for database app' });
    expect(fakeBridge().calls.find((c) => c.command === 'disconnect')?.args).toEqual({ sessionId: 'S1' });
  });

  it('a failed connect is stored under the profile', async () => {
    fakeBridge().on('connect', () => {
      throw 'ssh tunnel error: host key mismatch';
    });
    await connect('B');
    expect(profilesStore.getState()).toMatchObject({ connectErrors: { B: 'ssh tunnel error: host key mismatch' }, connecting: {} });
  });
});

describe('disconnecting', () => {
  beforeEach(() => {
    profilesStore.setState({
      sessions: { A: sessionA({ sessionId: 'SA' }), B: sessionA({ connectionId: 'B', sessionId: 'SB' }) },
    });
  });

  it('closes the tabs of the connection without releasing them one by one, even when the backend fails', async () => {
    openConsole(connA, 'app');
    const keep = openConsole(connB, 'app');
    fakeBridge().on('disconnect', () => {
      throw 'session SA is not connected';
    });
    await disconnect('A');
    expect(tabsStore.getState().tabs.map((t) => t.id)).toEqual([keep]);
    expect(commands()).toEqual(['disconnect']);
    expect(profilesStore.getState().sessions.A).toBeUndefined();
  });

  it('disconnectAll without a list disconnects every session', async () => {
    await disconnectAll();
    expect(
      fakeBridge()
        .calls.map((c) => c.args.sessionId)
        .sort(),
    ).toEqual(['SA', 'SB']);
    expect(profilesStore.getState().sessions).toEqual({});
  });

  it('deleting a connected profile disconnects it first', async () => {
    await deleteProfile('A');
    expect(commands()).toEqual(['disconnect', 'delete_connection_profile', 'list_connection_profiles']);
  });

  it('refreshDatabases for a profile disconnected meanwhile changes nothing', async () => {
    const answer = deferred<unknown>();
    fakeBridge().on('list_databases', () => answer.promise);
    const refreshing = refreshDatabases('A');
    await disconnect('A');
    answer.resolve([{ name: 'late' }]);
    await refreshing;
    expect(profilesStore.getState().sessions.A).toBeUndefined();
  });
});

describe('profiles', () => {
  it('saving renames the open tabs of the profile and rethrows failures', async () => {
    openConsole(connA, 'app');
    fakeBridge().on('save_connection_profile', () => ({
      id: 'A',
      name: 'production',
      color: null,
      summary: 'postgres://db:5432/app',
      database: null,
      readOnly: false,
    }));
    await saveProfile({ id: 'A', name: 'production' } as never);
    expect(tabsStore.getState().tabs[0].connection.name).toBe('production');
    fakeBridge().on('save_connection_profile', () => {
      throw 'connection color must be a #RRGGBB hex value, got "red"';
    });
    await expect(saveProfile({ id: 'A' } as never)).rejects.toBe('connection color must be a #RRGGBB hex value, got "red"');
    expect(profilesStore.getState()).toMatchObject({ loading: false, error: 'connection color must be a #RRGGBB hex value, got "red"' });
  });

  it('a failed listing keeps the error text', async () => {
    fakeBridge().on('list_connection_profiles', () => {
      throw 'connections.json is corrupt: expected value at line 1 column 1';
    });
    await refreshProfiles();
    expect(profilesStore.getState()).toMatchObject({
      loading: false,
      profilesLoaded: false,
      error: 'connections.json is corrupt: expected value at line 1 column 1',
    });
  });
});
