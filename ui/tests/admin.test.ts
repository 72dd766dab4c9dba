import { beforeEach, describe, expect, it } from 'vitest';
import { collapseText, formatAge } from '../src/lib/age';
import type { ActivityRow, AvailableExtension, RoleInfo } from '../src/lib/adminRecords';
import { filterSessions, terminateMessage } from '../src/components/activity/activityModel';
import { filterExtensions, extensionStatus } from '../src/components/admin/extensionsModel';
import { listRoles, rolesScript } from '../src/components/admin/rolesScript';
import {
  connectionMenu,
  databaseMenu,
  folderMenu,
  relationMenu,
  schemaMenu,
  type MenuActions,
} from '../src/components/explorer/explorerMenus';
import { menuFeatures, type MenuFeatures } from '../src/components/explorer/menuFeatures';
import type { MenuEntry } from '../src/components/ui/Menus';
import { extensionQuestion, maintenanceActionsFor, runMaintenanceAction, signalSession } from '../src/stores/admin/adminActions';
import { confirmStore } from '../src/stores/dialogs/dialogStores';
import { schemaConsoleScript } from '../src/stores/explorer/explorerActions';
import { fakeBridge } from './fakeBridge';
import { connA, resetStores } from './helpers';

describe('formatAge and collapseText', () => {
  it.each([
    [null, ''],
    [999.6, '1000 ms'],
    [-12, '0 ms'],
    [1500, '1.5 s'],
    [1234, '1.2 s'],
    [9960, '10.0 s'],
    [12345, '12 s'],
    [59999, '60 s'],
    [60000, '1m 00s'],
    [307000, '5m 07s'],
    [3600000, '1h 00m'],
    [10920000, '3h 02m'],
    [172800000, '2d 0h'],
    [190800000, '2d 5h'],
  ])('formatAge(%s) is %j', (ms, text) => {
    expect(formatAge(ms)).toBe(text);
  });

  it.each([
    [null, 10, ''],
    ['  select\n\t 1  ', 10, 'select 1'],
    ['abcdefghij', 10, 'abcdefghij'],
    ['abcdefghijk', 10, 'abcdefghi…'],
  ])('collapseText(%j, %i) is %j', (text, max, out) => {
    expect(collapseText(text, max)).toBe(out);
  });
});

function session(pid: number, extra: Partial<ActivityRow> = {}): ActivityRow {
  return {
    pid,
    user: 'app',
    database: 'shop',
    application: 'psql',
    clientAddr: '127.0.0.1',
    state: 'idle',
    waitEventType: null,
    waitEvent: null,
    backendType: 'client backend',
    xactStart: null,
    xactAgeMs: null,
    queryStart: null,
    queryAgeMs: null,
    blockedBy: [],
    query: null,
    own: false,
    ...extra,
  };
}

describe('filterSessions', () => {
  const rows = [
    session(10, { state: 'idle', queryAgeMs: 99999 }),
    session(11, { state: 'active', queryAgeMs: 50 }),
    session(12, { state: 'idle in transaction', queryAgeMs: 5 }),
    session(13, { state: 'active', queryAgeMs: 500 }),
    session(14, { state: 'active', queryAgeMs: 500 }),
    session(15, { state: null, user: null, backendType: 'autovacuum launcher' }),
    session(16, { state: 'idle in transaction (aborted)', database: 'other' }),
    session(17, { state: 'disabled', backendType: null }),
  ];
  it.each([
    ['default switches', { hideIdle: true, thisDatabaseOnly: false, background: false }, [13, 14, 11, 12, 16, 17]],
    ['idle shown, after everything else', { hideIdle: false, thisDatabaseOnly: false, background: false }, [13, 14, 11, 12, 16, 17, 10]],
    ['this database only', { hideIdle: true, thisDatabaseOnly: true, background: false }, [13, 14, 11, 12, 17]],
    ['background processes', { hideIdle: true, thisDatabaseOnly: false, background: true }, [13, 14, 11, 12, 16, 15, 17]],
  ])('%s', (_name, filters, pids) => {
    expect(filterSessions(rows, filters, 'shop').map((r) => r.pid)).toEqual(pids);
  });

  it.each([
    [{ user: 'app', own: false, query: null }, 'Ends the connection of app, rolling back what its transaction has done.'],
    [
      { user: null, own: true, query: 'select\n  pg_sleep(30)' },
      "Ends the connection of a background process, rolling back what its transaction has done. This is one of Pelmora's own " +
        'sessions: the tab or console using it will lose its connection. It is running: select pg_sleep(30)',
    ],
  ])('the terminate question of %j', (row, text) => {
    expect(terminateMessage(row)).toBe(text);
  });
});

describe('signals and maintenance', () => {
  beforeEach(resetStores);

  it('declining the terminate question sends nothing; cancel asks nothing', async () => {
    const asked = signalSession('s1', 'shop', session(42, { user: 'bob' }), true);
    await Promise.resolve();
    expect(confirmStore.getState().pending?.title).toBe('Terminate session 42?');
    expect(confirmStore.getState().pending?.confirmLabel).toBe('Terminate session');
    confirmStore.getState().pending!.answer(false);
    await expect(asked).resolves.toBe(false);
    expect(fakeBridge().calls).toEqual([]);

    fakeBridge().on('signal_backend', () => true);
    await expect(signalSession('s1', 'shop', session(42), false)).resolves.toBe(true);
    expect(fakeBridge().calls.map((c) => c.json)).toEqual(['{"sessionId":"s1","database":"shop","pid":42,"terminate":false}']);
  });

  it.each([
    ['r', ['vacuumAnalyze', 'analyze', 'reindex', 'truncate']],
    ['p', ['vacuumAnalyze', 'analyze', 'reindex', 'truncate']],
    ['m', ['vacuumAnalyze', 'analyze', 'reindex']],
    ['f', ['analyze']],
    ['v', []],
    ['S', []],
  ])('maintenanceActionsFor(%s)', (kind, actions) => {
    expect(maintenanceActionsFor(kind)).toEqual(actions);
  });

  it('TRUNCATE asks with the quoted name and sends nothing when declined; ANALYZE runs at once', async () => {
    const target = { connection: connA, sessionId: 's1', database: 'shop', schema: 'Sales', table: 'orders' };
    const run = runMaintenanceAction(target, 'truncate');
    await Promise.resolve();
    const q = confirmStore.getState().pending!;
    expect(q.title).toBe('Truncate Sales.orders?');
    expect(q.message).toBe(
      'Runs TRUNCATE TABLE "Sales".orders in shop: every row is deleted at once, without per-row triggers, and the rows ' +
        "cannot be brought back. It fails if another table's foreign key points here.",
    );
    q.answer(false);
    await run;
    expect(fakeBridge().calls).toEqual([]);

    fakeBridge().on('run_maintenance', () => 1234);
    await runMaintenanceAction(target, 'analyze');
    expect(fakeBridge().calls.map((c) => c.json)).toEqual([
      '{"sessionId":"s1","database":"shop","schema":"Sales","table":"orders","action":"analyze"}',
    ]);
  });
});

function role(name: string, extra: Partial<RoleInfo> = {}): RoleInfo {
  return {
    name,
    canLogin: false,
    superuser: false,
    createDb: false,
    createRole: false,
    replication: false,
    bypassRls: false,
    inherit: true,
    connectionLimit: -1,
    validUntil: null,
    memberOf: [],
    comment: null,
    system: false,
    ...extra,
  };
}

describe('roles', () => {
  it('writes the script of the chosen roles exactly', () => {
    const script = rolesScript([
      role('Admins', { createRole: true, comment: "Ops' team" }),
      role('user', {
        canLogin: true,
        inherit: false,
        connectionLimit: 5,
        validUntil: '2030-01-01 00:00:00+00',
        memberOf: ['Admins', 'pg_read_all_data'],
      }),
    ]);
    expect(script).toBe(
      [
        '-- Roles of the server. Passwords are not readable from the catalog: set them with ALTER ROLE ... PASSWORD.',
        '',
        'CREATE ROLE "Admins" WITH',
        '  NOSUPERUSER',
        '  NOCREATEDB',
        '  CREATEROLE',
        '  INHERIT',
        '  NOLOGIN',
        '  NOREPLICATION',
        '  NOBYPASSRLS',
        '  CONNECTION LIMIT -1;',
        `COMMENT ON ROLE "Admins" IS 'Ops'' team';`,
        '',
        'CREATE ROLE "user" WITH',
        '  NOSUPERUSER',
        '  NOCREATEDB',
        '  NOCREATEROLE',
        '  NOINHERIT',
        '  LOGIN',
        '  NOREPLICATION',
        '  NOBYPASSRLS',
        '  CONNECTION LIMIT 5',
        "  VALID UNTIL '2030-01-01 00:00:00+00';",
        `-- ALTER ROLE "user" PASSWORD '...';`,
        '',
        '-- Memberships',
        'GRANT "Admins" TO "user";',
        'GRANT pg_read_all_data TO "user";',
        '',
      ].join('\n'),
    );
    expect(rolesScript([role('plain')])).not.toContain('-- Memberships');
    expect(rolesScript([])).toBe('');
  });

  it('chooses the ticked listed roles, or all listed ones', () => {
    const roles = [role('alice'), role('bob'), role('pg_monitor', { system: true })];
    const names = (rs: RoleInfo[]) => rs.map((r) => r.name);
    expect(names(listRoles(roles, '', false, new Set()).chosen)).toEqual(['alice', 'bob']);
    expect(names(listRoles(roles, '', false, new Set(['bob'])).chosen)).toEqual(['bob']);
    // A ticked role hidden by the search is left out.
    expect(names(listRoles(roles, ' AL ', false, new Set(['bob'])).chosen)).toEqual(['alice']);
    expect(names(listRoles(roles, '', true, new Set()).listed)).toEqual(['alice', 'bob', 'pg_monitor']);
    expect(listRoles(roles, '', false, new Set(['alice', 'bob'])).allTicked).toBe(true);
    expect(listRoles(roles, 'zzz', false, new Set()).allTicked).toBe(false);
  });
});

describe('extensions', () => {
  const ext = (name: string, installed: string | null, def: string | null, comment: string | null = null): AvailableExtension => ({
    name,
    defaultVersion: def,
    installedVersion: installed,
    schema: installed ? 'public' : null,
    comment,
  });
  const list = [
    ext('uuid-ossp', null, '1.1', 'generate universally unique identifiers (UUIDs)'),
    ext('hstore', '1.7', '1.8'),
    ext('citext', '1.6', '1.6', 'data type for case-insensitive character strings'),
    ext('Zeta', null, null),
  ];
  it.each([
    ['all', '', ['citext', 'hstore', 'uuid-ossp', 'Zeta']],
    ['installed', '', ['citext', 'hstore']],
    ['update', '', ['hstore']],
    ['all', '  UUID ', ['uuid-ossp']],
    ['all', 'case-insensitive', ['citext']],
  ] as const)('show %s, search %j', (show, search, names) => {
    expect(filterExtensions(list, search, show).map((e) => e.name)).toEqual(names);
  });

  it('labels statuses and words each question', () => {
    expect(list.map(extensionStatus)).toEqual(['available', 'update', 'installed', 'available']);
    expect(extensionQuestion(list[0], { kind: 'install', schema: 'My S' }, 'shop').message).toBe(
      'Runs CREATE EXTENSION IF NOT EXISTS uuid-ossp into schema My S in shop, at version 1.1.',
    );
    expect(extensionQuestion(list[3], { kind: 'install', schema: null }, 'shop').message).toBe(
      'Runs CREATE EXTENSION IF NOT EXISTS Zeta in shop.',
    );
    expect(extensionQuestion(list[1], { kind: 'update' }, 'shop').message).toBe(
      'Runs ALTER EXTENSION hstore UPDATE in shop, from 1.7 to 1.8.',
    );
    const drop = extensionQuestion(list[1], { kind: 'drop', cascade: true }, 'shop');
    expect([drop.confirmLabel, drop.danger]).toEqual(['Drop with CASCADE', true]);
    expect(extensionQuestion(list[1], { kind: 'drop', cascade: false }, 'shop').confirmLabel).toBe('Drop');
  });
});

// ---- Explorer menus ----

const noop = () => undefined;
const actions = new Proxy({}, { get: () => noop }) as MenuActions;
const allOn: MenuFeatures = Object.fromEntries(Object.keys(menuFeatures).map((k) => [k, true])) as MenuFeatures;

/** The menu as lines: headings in brackets, separators as "---", flags after the label. */
function lines(entries: MenuEntry[], indent = ''): string[] {
  return entries.flatMap((e) => {
    if ('separator' in e) return [`${indent}---`];
    if ('heading' in e) return [`${indent}[${e.heading}]`];
    if ('submenu' in e) return [`${indent}${e.submenu} >`, ...lines(e.entries, `${indent}  `)];
    return [`${indent}${e.label}${e.danger ? ' (danger)' : ''}${e.disabled ? ' (disabled)' : ''}`];
  });
}

describe('Explorer menus', () => {
  it.each([
    [{ connectionCount: 0, connectedIds: [] }, ['New folder inside', 'Rename folder', '---', 'Delete folder (danger)']],
    [
      { connectionCount: 3, connectedIds: ['a'] },
      [
        'New folder inside',
        'Rename folder',
        '---',
        'Disconnect 1 connection',
        '---',
        'Delete folder (move its connections out first) (danger) (disabled)',
      ],
    ],
    [
      { connectionCount: 2, connectedIds: ['a', 'b'] },
      [
        'New folder inside',
        'Rename folder',
        '---',
        'Disconnect all 2 connections',
        '---',
        'Delete folder (move its connections out first) (danger) (disabled)',
      ],
    ],
  ])('folder %j', (facts, expected) => {
    expect(lines(folderMenu(facts, actions))).toEqual(expected);
  });

  it.each([
    [true, ['Disconnect', 'Roles…', 'Edit connection...', '---', 'Delete connection... (danger)']],
    [false, ['Connect', 'Edit connection...', '---', 'Delete connection... (danger)']],
  ])('connection, connected %s', (connected, expected) => {
    expect(lines(connectionMenu(connected, actions))).toEqual(expected);
  });

  it('database and schema menus leave out entries whose work is not built', () => {
    const toolsOff = { ...menuFeatures, backup: false, restore: false, runSqlFile: false };
    expect(lines(databaseMenu('shop', 'prod', toolsOff, actions))).toEqual([
      '[shop on prod]',
      'Open SQL console on shop',
      'Server activity',
      'Manage extensions…',
      'Refresh',
      '---',
      'Copy name',
    ]);
    expect(lines(databaseMenu('shop', 'prod', allOn, actions))).toEqual([
      '[shop on prod]',
      'Open SQL console on shop',
      'Server activity',
      'Manage extensions…',
      'Run SQL file...',
      'Refresh',
      '---',
      'Back up with pg_dump...',
      'Restore from a backup...',
      '---',
      'Copy name',
    ]);
    // the backup, restore and .sql file dialogs exist: the shipped menu holds their entries
    expect(lines(databaseMenu('shop', 'prod', menuFeatures, actions))).toEqual(lines(databaseMenu('shop', 'prod', allOn, actions)));
    expect(lines(schemaMenu('sales', allOn, actions))).toEqual([
      '[sales]',
      'Open SQL console here',
      'Schema diagram',
      'Refresh',
      'Copy name',
    ]);
  });

  const head = ['[s.t]', 'Open data', 'Structure', 'Query in SQL', 'Show DDL in a console'];
  const generateAll = [
    'Generate SQL >',
    '  SELECT with all columns',
    '  INSERT template',
    '  UPDATE by primary key',
    '  DELETE by primary key',
    "  The table's DDL",
  ];
  const tail = ['---', 'Copy name', 'Copy qualified name'];
  it.each([
    [
      'table',
      'r',
      false,
      [
        ...head,
        'Show in schema diagram',
        '---',
        'Maintenance >',
        '  VACUUM (ANALYZE)',
        '  ANALYZE',
        '  REINDEX TABLE',
        '  TRUNCATE… (danger)',
        ...generateAll,
        'Import CSV...',
        ...tail,
      ],
    ],
    [
      'read-only table',
      'p',
      true,
      [
        ...head,
        'Show in schema diagram',
        '---',
        'Maintenance >',
        '  VACUUM (ANALYZE)',
        '  ANALYZE',
        '  REINDEX TABLE',
        '  TRUNCATE… (danger) (disabled)',
        ...generateAll,
        'Import CSV... (disabled)',
        ...tail,
      ],
    ],
    ['foreign table', 'f', false, [...head, 'Show in schema diagram', '---', 'Maintenance >', '  ANALYZE', ...generateAll, ...tail]],
    ['view', 'v', false, [...head, '---', 'Generate SQL >', '  SELECT with all columns', "  The table's DDL", ...tail]],
    [
      'materialized view',
      'm',
      true,
      [
        ...head,
        '---',
        'Maintenance >',
        '  VACUUM (ANALYZE)',
        '  ANALYZE',
        '  REINDEX TABLE',
        'Generate SQL >',
        '  SELECT with all columns',
        "  The table's DDL",
        ...tail,
      ],
    ],
  ])('%s', (_name, kind, readOnly, expected) => {
    expect(lines(relationMenu({ schema: 's', name: 't', kind, readOnly }, allOn, actions))).toEqual(expected);
  });

  it('a table menu without the entries that are switched off', () => {
    const off = { ...menuFeatures, schemaDiagram: false, importCsv: false };
    const shown = lines(relationMenu({ schema: 's', name: 't', kind: 'r', readOnly: false }, off, actions));
    expect(shown).not.toContain('Show in schema diagram');
    expect(shown).not.toContain('Import CSV...');
  });

  it.each([
    ['sales', 'SET search_path TO sales, public;\n\n'],
    ['My Schema', 'SET search_path TO "My Schema", public;\n\n'],
    ['order', 'SET search_path TO "order", public;\n\n'],
    ['a"b', 'SET search_path TO "a""b", public;\n\n'],
  ])('"Open SQL console here" on %j', (schema, script) => {
    expect(schemaConsoleScript(schema)).toBe(script);
  });
});
