import { beforeEach, describe, expect, it } from 'vitest';
import { adminClient } from '../src/stores/ipc/adminClient';
import { graphClient } from '../src/stores/ipc/graphClient';
import { isCancelled, newExecutionId } from '../src/stores/ipc/invoke';
import { ipcClient } from '../src/stores/ipc/ipcClient';
import { fakeBridge } from './fakeBridge';

const input = { whereClause: null, orderBy: 'id', limit: 100, offset: 0 };
const dump = { format: 'custom' } as never;

// Each row: a call, the command it sends, and the JSON text of its arguments in
// the order the backend documents.
const cases: [string, () => Promise<unknown>, string, string][] = [
  ['listConnectionProfiles', () => ipcClient.listConnectionProfiles(), 'list_connection_profiles', '{}'],
  ['connect', () => ipcClient.connect('p1'), 'connect', '{"id":"p1"}'],
  [
    'exportConnections',
    () => ipcClient.exportConnections('/x.json', true),
    'export_connections',
    '{"destPath":"/x.json","includeSecrets":true}',
  ],
  [
    'importConnections',
    () => ipcClient.importConnections('/s.json', [0, 2]),
    'import_connections',
    '{"srcPath":"/s.json","selected":[0,2]}',
  ],
  [
    'describeTable',
    () => ipcClient.describeTable('s', 'db', 'public', 't'),
    'describe_table',
    '{"sessionId":"s","database":"db","schema":"public","table":"t"}',
  ],
  [
    'objectDefinition default',
    () => ipcClient.objectDefinition('s', 'db', 'public', 'f', 'function'),
    'object_definition',
    '{"sessionId":"s","database":"db","schema":"public","name":"f","kind":"function","functionOid":null}',
  ],
  [
    'objectDefinition oid',
    () => ipcClient.objectDefinition('s', 'db', 'public', 'f', 'function', 42),
    'object_definition',
    '{"sessionId":"s","database":"db","schema":"public","name":"f","kind":"function","functionOid":42}',
  ],
  [
    'browseTable default',
    () => ipcClient.browseTable('s', 'db', 'public', 't', input),
    'browse_table',
    '{"sessionId":"s","database":"db","schema":"public","table":"t","input":{"whereClause":null,"orderBy":"id","limit":100,"offset":0},"executionId":null}',
  ],
  [
    'countRows default',
    () => ipcClient.countRows('s', 'db', 'public', 't', 'a > 1'),
    'count_rows',
    '{"sessionId":"s","database":"db","schema":"public","table":"t","whereClause":"a > 1","executionId":null,"dryRun":false}',
  ],
  [
    'countRows dry run',
    () => ipcClient.countRows('s', 'db', 'public', 't', 'a > 1', null, true),
    'count_rows',
    '{"sessionId":"s","database":"db","schema":"public","table":"t","whereClause":"a > 1","executionId":null,"dryRun":true}',
  ],
  [
    'explainSql default',
    () => ipcClient.explainSql('s', 'db', 'tab', 'select 1', true),
    'explain_sql',
    '{"sessionId":"s","database":"db","tabId":"tab","sql":"select 1","analyze":true,"executionId":null}',
  ],
  [
    'runSql',
    () => ipcClient.runSql('s', 'db', 'tab', 'select 1', null, 1000, 'e1'),
    'run_sql',
    '{"sessionId":"s","database":"db","tabId":"tab","sql":"select 1","caret":null,"rowLimit":1000,"executionId":"e1"}',
  ],
  [
    'applyEdits',
    () => ipcClient.applyEdits('s', 'db', 'public', 't', 'tab', []),
    'apply_edits',
    '{"sessionId":"s","database":"db","schema":"public","table":"t","tabId":"tab","edits":[]}',
  ],
  [
    'exportQuery',
    () => ipcClient.exportQuery('s', 'db', 'select 1', 'csv', '/o.csv', 'e'),
    'export_query',
    '{"sessionId":"s","database":"db","sql":"select 1","format":"csv","destPath":"/o.csv","executionId":"e"}',
  ],
  [
    'exportRows',
    () => ipcClient.exportRows([], [], 'json', '/o.json'),
    'export_rows',
    '{"columns":[],"rows":[],"format":"json","destPath":"/o.json"}',
  ],
  [
    'saveSidebarLayout',
    () => ipcClient.saveSidebarLayout({ version: 1, root: [] }),
    'save_sidebar_layout',
    '{"layout":{"version":1,"root":[]}}',
  ],
  ['saveScript', () => ipcClient.saveScript(null, 'x'), 'save_script', '{"path":null,"content":"x"}'],
  ['assistantAnswer', () => ipcClient.assistantAnswer('r', 'once'), 'assistant_answer', '{"requestId":"r","choice":"once"}'],
  [
    'dumpDatabase',
    () => ipcClient.dumpDatabase('s', 'db', dump, '/d', 'e'),
    'dump_database',
    '{"sessionId":"s","database":"db","options":{"format":"custom"},"destPath":"/d","executionId":"e"}',
  ],
  [
    'restoreDatabase',
    () => ipcClient.restoreDatabase('s', 'db', '/d', dump, 'e'),
    'restore_database',
    '{"sessionId":"s","database":"db","sourcePath":"/d","options":{"format":"custom"},"executionId":"e"}',
  ],
  [
    'runSqlFile',
    () => ipcClient.runSqlFile('s', 'db', '/f.sql', { stopOnError: true, singleTransaction: false }, 'e'),
    'run_sql_file',
    '{"sessionId":"s","database":"db","path":"/f.sql","options":{"stopOnError":true,"singleTransaction":false},"executionId":"e"}',
  ],
  [
    'importCsv',
    () =>
      ipcClient.importCsv(
        's',
        'db',
        'public',
        't',
        '/f.csv',
        ['a', null],
        { delimiter: ',', quote: '"', header: true, nullString: '' },
        'e',
      ),
    'import_csv',
    '{"sessionId":"s","database":"db","schema":"public","table":"t","path":"/f.csv","mapping":["a",null],"options":{"delimiter":",","quote":"\\"","header":true,"nullString":""},"executionId":"e"}',
  ],
  [
    'graphLabelProperties',
    () => graphClient.graphLabelProperties('s', 'db', 'g', 'Person'),
    'graph_label_properties',
    '{"sessionId":"s","database":"db","graph":"g","label":"Person"}',
  ],
  ['serverLocks', () => adminClient.serverLocks('s', 'db', false), 'server_locks', '{"sessionId":"s","database":"db","all":false}'],
  [
    'signalBackend',
    () => adminClient.signalBackend('s', 'db', 4242, true),
    'signal_backend',
    '{"sessionId":"s","database":"db","pid":4242,"terminate":true}',
  ],
  [
    'extensionAction',
    () => adminClient.extensionAction('s', 'db', 'pg_trgm', { kind: 'drop', cascade: false }),
    'extension_action',
    '{"sessionId":"s","database":"db","name":"pg_trgm","action":{"kind":"drop","cascade":false}}',
  ],
  [
    'runMaintenance',
    () => adminClient.runMaintenance('s', 'db', 'public', 't', 'vacuumAnalyze'),
    'run_maintenance',
    '{"sessionId":"s","database":"db","schema":"public","table":"t","action":"vacuumAnalyze"}',
  ],
];

describe('ipcClient', () => {
  beforeEach(() => fakeBridge().reset());

  it.each(cases)('%s sends its arguments in order', async (_name, run, command, json) => {
    await run();
    expect(fakeBridge().calls).toHaveLength(1);
    expect(fakeBridge().calls[0].command).toBe(command);
    expect(fakeBridge().calls[0].json).toBe(json);
  });

  it('passes the backend result and the bare error text through', async () => {
    fakeBridge().on('list_databases', () => [{ name: 'app' }]);
    await expect(ipcClient.listDatabases('s')).resolves.toEqual([{ name: 'app' }]);
    fakeBridge().on('connect', () => {
      throw 'password authentication failed for user "bob"';
    });
    const err = await ipcClient.connect('p').catch((e: unknown) => e);
    expect(err).toBe('password authentication failed for user "bob"');
    expect(isCancelled(err)).toBe(false);
  });

  it.each([
    ['cancelled', true],
    ['Cancelled', false],
    ['cancelled by user', false],
    ['canceling statement due to user request', false],
  ])('failure text %j is a cancel: %s', (text, cancelled) => {
    expect(isCancelled(text)).toBe(cancelled);
  });

  it('makes a fresh v4 UUID for every run', () => {
    const a = newExecutionId();
    const b = newExecutionId();
    expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(a).not.toBe(b);
  });
});
