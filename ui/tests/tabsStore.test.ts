import { beforeEach, describe, expect, it } from 'vitest';
import {
  activeTab,
  addRow,
  applyWhere,
  buildRowEdits,
  cancelQuery,
  closeAllTabs,
  closeConnection,
  closeOtherTabs,
  closeTab,
  commitEdits,
  countRows,
  editCell,
  editNewRow,
  hasPendingEdits,
  openActivity,
  openConsole,
  openDiagram,
  openTable,
  pendingEditCount,
  pendingEditsScript,
  renameConnection,
  revertCell,
  runQuery,
  switchConsoleDatabase,
  tableTabId,
  tabsStore,
  toggleDeleted,
  updateTab,
  type TableTab,
} from '../src/stores/tabs/tabsStore';
import type { BrowsePage } from '../src/lib/types';
import { deferred, fakeBridge } from './fakeBridge';
import { connectA, connA, connB, flush, resetStores, tableInfo } from './helpers';

const page = (rows: (string | null)[][], columns = ['id', 'name']): BrowsePage => ({
  columns: columns.map((name) => ({ name, typeOid: 25, typeName: 'text' })),
  rows,
  hasMore: false,
  elapsedMs: 1,
  notices: [],
});

const tab = (id: string) => tabsStore.getState().tabs.find((t) => t.id === id) as TableTab;
const TID = tableTabId('A', 'app', 'public', 't');

/** Opens public.t on connection A with the given description and first page. */
async function openLoaded(
  rows: (string | null)[][] = [
    ['1', 'a'],
    ['2', 'b'],
    ['3', 'c'],
  ],
  rowKey = ['id'],
) {
  fakeBridge().on('describe_table', () => tableInfo(['id', 'name'], rowKey));
  fakeBridge().on('browse_table', () => page(rows));
  await openTable('S', connA, 'app', 'public', 't', 'r');
  fakeBridge().reset();
}

beforeEach(() => {
  resetStores();
  connectA();
});

describe('opening tabs', () => {
  it('makes the ids of every kind', async () => {
    expect(tableTabId('A', 'app', 'sales', 'orders')).toBe('A/app/sales.orders');
    openDiagram(connA, 'app', 'public');
    openActivity(connA, 'app');
    const c = openConsole(connA, 'app');
    expect(tabsStore.getState().tabs.map((t) => t.id)).toEqual(['diagram:A/app/public', 'activity:A/app', c]);
    expect(c).toMatch(/^console:[0-9a-f-]{36}$/);
    expect(tabsStore.getState().activeTabId).toBe(c);
  });

  it('numbers consoles per connection and database, and renumbers on a database switch', () => {
    const c1 = openConsole(connA, 'app');
    const c2 = openConsole(connA, 'app');
    const other = openConsole(connA, 'logs');
    const onB = openConsole(connB, 'app');
    const numbers = () => Object.fromEntries(tabsStore.getState().tabs.map((t) => [t.id, t.kind === 'console' ? t.number : 0]));
    expect(numbers()).toEqual({ [c1]: 1, [c2]: 2, [other]: 1, [onB]: 1 });
    switchConsoleDatabase(c1, 'logs');
    expect(numbers()[c1]).toBe(2);
    closeTab(c2);
    expect(openConsole(connA, 'app')).not.toBe(c2);
    expect(
      tabsStore
        .getState()
        .tabs.filter((t) => t.kind === 'console' && t.database === 'app' && t.connection.id === 'A')
        .map((t) => (t.kind === 'console' ? t.number : 0)),
    ).toEqual([1]);
  });

  it('activates an existing diagram or activity tab instead of adding one', () => {
    openDiagram(connA, 'app', 'public');
    openActivity(connA, 'app');
    openDiagram(connA, 'app', 'public', 'orders');
    expect(tabsStore.getState().tabs).toHaveLength(2);
    expect(activeTab(tabsStore.getState())).toMatchObject({ kind: 'diagram', focus: 'orders' });
    openDiagram(connA, 'app', 'public');
    expect(activeTab(tabsStore.getState())).toMatchObject({ focus: 'orders' });
  });

  it.each([
    [['id'], 'id'],
    [['order', 'user'], '"order", "user"'],
    [[], ''],
  ])('orders a table with row key %j by %j', async (rowKey, orderBy) => {
    fakeBridge().on('describe_table', () => tableInfo(['id', 'order', 'user'], rowKey));
    fakeBridge().on('browse_table', () => page([]));
    await openTable('S', connA, 'app', 'public', 't', 'r');
    const browse = fakeBridge().calls.find((c) => c.command === 'browse_table')!;
    expect((browse.args.input as { orderBy: string | null }).orderBy).toBe(orderBy === '' ? null : orderBy);
    expect(tab(TID).orderByText).toBe(orderBy);
  });

  it('re-opening with the same filter only activates; a new filter resets offset and count and runs', async () => {
    await openLoaded();
    updateTab(TID, { offset: 200, exactCount: 5000 });
    openConsole(connA, 'app');
    await openTable('S', connA, 'app', 'public', 't', 'r');
    expect(tabsStore.getState().activeTabId).toBe(TID);
    expect(fakeBridge().calls).toHaveLength(0);
    await openTable('S', connA, 'app', 'public', 't', 'r', { where: 'id > 1' });
    expect(tab(TID)).toMatchObject({ whereText: 'id > 1', offset: 0, exactCount: null });
    expect(fakeBridge().calls.map((c) => c.command)).toEqual(['browse_table']);
    expect((fakeBridge().calls[0].args.input as { whereClause: string }).whereClause).toBe('id > 1');
  });

  it('keeps a failed description as text and still browses', async () => {
    fakeBridge().on('describe_table', () => {
      throw 'not found: table public.t';
    });
    fakeBridge().on('browse_table', () => page([['1', 'a']]));
    await openTable('S', connA, 'app', 'public', 't', 'r');
    expect(tab(TID)).toMatchObject({ infoError: 'not found: table public.t', orderByText: '', loading: false, selectedRow: 0 });
  });
});

describe('closing tabs', () => {
  const ids = () => tabsStore.getState().tabs.map((t) => t.id);
  const released = () =>
    fakeBridge()
      .calls.filter((c) => c.command === 'release_tab')
      .map((c) => c.args.tabId);

  it.each([
    ['the active middle tab activates the next', 1, 1, 2],
    ['the active last tab activates the one before', 2, 2, 1],
    ['an inactive tab keeps the active one', 0, 2, 2],
  ])('closing %s', (_name, close, active, expected) => {
    const made = [openConsole(connA, 'app'), openConsole(connA, 'app'), openConsole(connA, 'app')];
    tabsStore.setState({ activeTabId: made[active] });
    closeTab(made[close]);
    const rest = made.filter((_, i) => i !== close);
    expect(ids()).toEqual(rest);
    expect(tabsStore.getState().activeTabId).toBe(made[expected]);
    expect(released()).toEqual([made[close]]);
  });

  it('an unknown id changes nothing; the only tab leaves none active', () => {
    const only = openConsole(connA, 'app');
    closeTab('nope');
    expect(ids()).toEqual([only]);
    closeTab(only);
    expect(tabsStore.getState()).toMatchObject({ tabs: [], activeTabId: null });
  });

  it('releases only tabs of connected profiles, and ignores release failures', async () => {
    fakeBridge().on('release_tab', () => {
      throw 'session S is not connected';
    });
    const a = openConsole(connA, 'app');
    const b = openConsole(connB, 'app');
    closeAllTabs();
    await flush();
    expect(released()).toEqual([a]);
    expect(ids()).toEqual([]);
    void b;
  });

  it('closeOtherTabs keeps one tab, active, and releases the others', () => {
    const made = [openConsole(connA, 'app'), openConsole(connA, 'app'), openConsole(connA, 'app')];
    closeOtherTabs(made[1]);
    expect(ids()).toEqual([made[1]]);
    expect(tabsStore.getState().activeTabId).toBe(made[1]);
    expect(released()).toEqual([made[0], made[2]]);
  });

  it('closeConnection removes its tabs without releasing them', () => {
    const a1 = openConsole(connA, 'app');
    const b1 = openConsole(connB, 'app');
    const a2 = openConsole(connA, 'app');
    tabsStore.setState({ activeTabId: a1 });
    closeConnection('A');
    expect(ids()).toEqual([b1]);
    expect(tabsStore.getState().activeTabId).toBe(b1);
    expect(released()).toEqual([]);
    void a2;
  });

  it('renameConnection renames the tabs of that connection only', () => {
    openConsole(connA, 'app');
    openConsole(connB, 'app');
    const before = tabsStore.getState().tabs;
    renameConnection({ id: 'A', name: 'production', summary: connA.summary });
    const after = tabsStore.getState().tabs;
    expect(after[0].connection.name).toBe('production');
    expect(after[1]).toBe(before[1]);
  });
});

describe('browsing', () => {
  it('drops the answer of a superseded run and cancels it', async () => {
    await openLoaded();
    const first = deferred<BrowsePage>();
    const second = deferred<BrowsePage>();
    const answers = [first, second];
    fakeBridge().on('browse_table', () => answers.shift()!.promise);
    const run1 = runQuery('S', TID);
    const firstId = tab(TID).runId;
    const run2 = runQuery('S', TID);
    expect(fakeBridge().calls.find((c) => c.command === 'cancel_query')?.args).toEqual({ executionId: firstId });
    second.resolve(page([['9', 'new']]));
    await run2;
    first.resolve(page([['0', 'old']]));
    await run1;
    expect(tab(TID).page?.rows).toEqual([['9', 'new']]);
    expect(tab(TID).loading).toBe(false);
  });

  it.each([
    ['a loaded tab', true, 'Cancelled. The rows below are from the previous run.'],
    ['an empty tab', false, 'Cancelled.'],
  ])('cancelling %s', async (_name, loaded, message) => {
    if (loaded) await openLoaded();
    else {
      fakeBridge().on('describe_table', () => tableInfo(['id', 'name'], ['id']));
      fakeBridge().on('browse_table', () => new Promise(() => {}));
      void openTable('S', connA, 'app', 'public', 't', 'r');
      await flush();
    }
    const late = deferred<BrowsePage>();
    fakeBridge().on('browse_table', () => late.promise);
    const run = runQuery('S', TID);
    const runId = tab(TID).runId;
    cancelQuery(TID);
    expect(tab(TID)).toMatchObject({ loading: false, runId: null, error: message });
    expect(
      fakeBridge()
        .calls.filter((c) => c.command === 'cancel_query')
        .at(-1)?.args,
    ).toEqual({ executionId: runId });
    late.resolve(page([['x', 'late']]));
    await run;
    expect(tab(TID).error).toBe(message);
    expect(tab(TID).page?.rows.some((r) => r[1] === 'late') ?? false).toBe(false);
  });

  it('keeps the previous page when a browse fails', async () => {
    await openLoaded();
    fakeBridge().on('browse_table', () => {
      throw 'column "nope" does not exist';
    });
    await runQuery('S', TID);
    expect(tab(TID)).toMatchObject({ error: 'column "nope" does not exist', loading: false });
    expect(tab(TID).page?.rows).toHaveLength(3);
  });

  it('updateTab clears the Assistant mark only when the filter really changes', async () => {
    await openLoaded();
    applyWhere(TID, 'id = 1');
    expect(tab(TID)).toMatchObject({ whereText: 'id = 1', offset: 0, assistantSource: 'where' });
    updateTab(TID, { whereText: 'id = 1', limit: 50 });
    expect(tab(TID).assistantSource).toBe('where');
    updateTab(TID, { whereText: 'id = 2' });
    expect(tab(TID).assistantSource).toBeNull();
  });
});

describe('counting', () => {
  it('stores the count of the filter on screen', async () => {
    await openLoaded();
    updateTab(TID, { whereText: '  id > 1 ' });
    fakeBridge().on('count_rows', () => 2);
    await countRows('S', TID);
    expect(tab(TID)).toMatchObject({ exactCount: 2, counting: false });
    expect(fakeBridge().calls[0].json).toBe(
      '{"sessionId":"S","database":"app","schema":"public","table":"t","whereClause":"id > 1","executionId":null,"dryRun":false}',
    );
  });

  it('drops a count that arrives after the filter changed', async () => {
    await openLoaded();
    const answer = deferred<number>();
    fakeBridge().on('count_rows', () => answer.promise);
    const counting = countRows('S', TID);
    updateTab(TID, { whereText: 'name = $$b$$' });
    answer.resolve(3);
    await counting;
    expect(tab(TID)).toMatchObject({ exactCount: null, counting: false });
  });

  it('keeps only the latest of two overlapping counts', async () => {
    await openLoaded();
    const first = deferred<number>();
    const second = deferred<number>();
    const answers = [first, second];
    fakeBridge().on('count_rows', () => answers.shift()!.promise);
    const c1 = countRows('S', TID);
    const c2 = countRows('S', TID);
    second.resolve(20);
    await c2;
    first.resolve(10);
    await c1;
    expect(tab(TID).exactCount).toBe(20);
  });

  it('forgets a count when the rows on screen are browsed with another filter', async () => {
    await openLoaded();
    fakeBridge().on('count_rows', () => 3);
    await countRows('S', TID);
    fakeBridge().on('browse_table', () => page([['1', 'a']]));
    await runQuery('S', TID);
    expect(tab(TID).exactCount).toBe(3);
    updateTab(TID, { whereText: 'id = 1' });
    await runQuery('S', TID);
    expect(tab(TID).exactCount).toBeNull();
  });

  it('stores a failed count as the error', async () => {
    await openLoaded();
    fakeBridge().on('count_rows', () => {
      throw 'canceling statement due to statement timeout';
    });
    await countRows('S', TID);
    expect(tab(TID)).toMatchObject({ counting: false, error: 'canceling statement due to statement timeout' });
  });
});

describe('pending edits', () => {
  it('editing a cell back to its loaded value removes the edit', async () => {
    await openLoaded();
    editCell(TID, 0, 'name', 'x');
    expect(pendingEditCount(tab(TID))).toBe(1);
    editCell(TID, 0, 'name', 'a');
    expect(hasPendingEdits(tab(TID))).toBe(false);
    editCell(TID, 1, 'name', null);
    expect(tab(TID).edits.get(1)?.get('name')).toBeNull();
    revertCell(TID, 1, 'name');
    expect(tab(TID).edits.size).toBe(0);
  });

  it.each([
    ['none marked: marks all', [], [0, 2], [0, 2]],
    ['some marked: marks all', [2], [0, 2], [0, 2]],
    ['all marked: unmarks them', [0, 1, 2], [2, 0], [1]],
    ['keeps ascending order', [2], [1, 0], [0, 1, 2]],
  ])('toggleDeleted, %s', async (_name, before, rows, after) => {
    await openLoaded();
    updateTab(TID, { deleted: before as number[], commitError: 'old' });
    toggleDeleted(TID, rows as number[]);
    expect(tab(TID).deleted).toEqual(after);
    expect(tab(TID).commitError).toBeNull();
  });

  it('builds updates, inserts and deletes in order; an edited row marked deleted is only deleted', async () => {
    await openLoaded();
    editCell(TID, 2, 'name', 'C');
    editCell(TID, 0, 'name', 'A');
    editCell(TID, 1, 'name', 'B');
    toggleDeleted(TID, [1]);
    addRow(TID);
    addRow(TID);
    editNewRow(TID, 1, 'name', null);
    expect(buildRowEdits(tab(TID))).toEqual([
      { kind: 'update', key: [{ column: 'id', value: '1' }], values: [{ column: 'name', value: 'A' }] },
      { kind: 'update', key: [{ column: 'id', value: '3' }], values: [{ column: 'name', value: 'C' }] },
      {
        kind: 'insert',
        values: [
          { column: 'id', value: null, useDefault: true },
          { column: 'name', value: null, useDefault: true },
        ],
      },
      {
        kind: 'insert',
        values: [
          { column: 'id', value: null, useDefault: true },
          { column: 'name', value: null },
        ],
      },
      { kind: 'delete', key: [{ column: 'id', value: '2' }] },
    ]);
    expect(pendingEditsScript(tab(TID)).split('\n')).toEqual([
      'BEGIN;',
      "UPDATE public.t SET name = 'A' WHERE id = '1';",
      "UPDATE public.t SET name = 'C' WHERE id = '3';",
      'INSERT INTO public.t DEFAULT VALUES;',
      'INSERT INTO public.t (name) VALUES (NULL);',
      "DELETE FROM public.t WHERE id = '2';",
      'COMMIT;',
    ]);
  });

  it('quotes reserved key columns and literals in the review text', async () => {
    fakeBridge().on('describe_table', () => tableInfo(['order', 'user'], ['order']));
    fakeBridge().on('browse_table', () => page([['1', "o'brien"]], ['order', 'user']));
    await openTable('S', connA, 'app', 'public', 't', 'r');
    editCell(TID, 0, 'user', "o'neil");
    expect(pendingEditsScript(tab(TID))).toBe(`BEGIN;\nUPDATE public.t SET "user" = 'o''neil' WHERE "order" = '1';\nCOMMIT;`);
  });

  it('keeps the order in which columns were first edited', async () => {
    fakeBridge().on('describe_table', () => tableInfo(['id', '2', '1'], ['id']));
    fakeBridge().on('browse_table', () => page([['1', 'x', 'y']], ['id', '2', '1']));
    await openTable('S', connA, 'app', 'public', 't', 'r');
    editCell(TID, 0, '2', 'b');
    editCell(TID, 0, '1', 'a');
    const [update] = buildRowEdits(tab(TID));
    expect(update).toMatchObject({ values: [{ column: '2' }, { column: '1' }] });
  });
});

describe('commit', () => {
  it('answers true without calling the backend when nothing is pending', async () => {
    await openLoaded();
    await expect(commitEdits('S', TID)).resolves.toBe(true);
    expect(fakeBridge().calls).toHaveLength(0);
  });

  it('answers false without a page or description', async () => {
    openConsole(connA, 'app');
    await expect(commitEdits('S', 'nope')).resolves.toBe(false);
  });

  it('writes the returned rows into the page, drops deleted rows and appends inserted ones', async () => {
    await openLoaded();
    editCell(TID, 0, 'name', 'A');
    editCell(TID, 2, 'name', 'C');
    toggleDeleted(TID, [1]);
    addRow(TID);
    editNewRow(TID, 0, 'name', 'd');
    updateTab(TID, { exactCount: 3 });
    fakeBridge().on('apply_edits', () => ({ rows: [['1', 'A!'], null, ['4', 'd'], null] }));
    await expect(commitEdits('S', TID)).resolves.toBe(true);
    expect(fakeBridge().calls[0].args).toMatchObject({ tabId: TID });
    expect(tab(TID).page?.rows).toEqual([
      ['1', 'A!'],
      ['3', 'c'],
      ['4', 'd'],
    ]);
    expect(tab(TID)).toMatchObject({ committing: false, exactCount: null, inserted: [], deleted: [] });
    expect(tab(TID).edits.size).toBe(0);
  });

  it('keeps every pending edit when the commit fails', async () => {
    await openLoaded();
    editCell(TID, 0, 'name', 'A');
    toggleDeleted(TID, [2]);
    fakeBridge().on('apply_edits', () => {
      throw 'Change 1 of 2: duplicate key value violates unique constraint "t_pkey"';
    });
    await expect(commitEdits('S', TID)).resolves.toBe(false);
    expect(tab(TID)).toMatchObject({
      committing: false,
      commitError: 'Change 1 of 2: duplicate key value violates unique constraint "t_pkey"',
      deleted: [2],
    });
    expect(tab(TID).edits.get(0)?.get('name')).toBe('A');
  });

  it('does not write the returned rows over a page that a browse replaced meanwhile', async () => {
    await openLoaded();
    editCell(TID, 0, 'name', 'A');
    const answer = deferred<{ rows: (string | null)[][] }>();
    fakeBridge().on('apply_edits', () => answer.promise);
    const committing = commitEdits('S', TID);
    fakeBridge().on('browse_table', () =>
      page([
        ['7', 'g'],
        ['8', 'h'],
      ]),
    );
    await runQuery('S', TID);
    editCell(TID, 1, 'name', 'H');
    answer.resolve({ rows: [['1', 'A']] });
    await expect(committing).resolves.toBe(true);
    expect(tab(TID).page?.rows).toEqual([
      ['7', 'g'],
      ['8', 'h'],
    ]);
    expect(tab(TID).committing).toBe(false);
    expect(tab(TID).edits.get(1)?.get('name')).toBe('H');
  });
});
