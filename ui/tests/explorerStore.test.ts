import { beforeEach, describe, expect, it } from 'vitest';
import {
  explorerStore,
  forgetConnection,
  groupKey,
  isGroupOpen,
  openDefault,
  refreshDatabase,
  refreshSchema,
  schemaKey,
  toggleDatabase,
  toggleGroup,
  toggleSchema,
} from '../src/stores/explorer/explorerStore';
import type { SchemaInfo, SchemaObjects } from '../src/lib/types';
import { deferred, fakeBridge } from './fakeBridge';
import { flush, resetStores } from './helpers';

const schema = (name: string, system = false): SchemaInfo => ({ name, owner: null, system, comment: null });
const emptyObjects = (): SchemaObjects => ({ tables: [], views: [], materializedViews: [], sequences: [], functions: [], types: [] });

function resetExplorer() {
  resetStores();
  explorerStore.setState({ databases: {}, schemas: {}, groups: {} }, true);
}

/** Answers list_schema_objects only when the test says so, counting requests in flight. */
function heldObjectRequests() {
  const pending: { schema: string; answer: ReturnType<typeof deferred<SchemaObjects>> }[] = [];
  let inFlight = 0;
  let maxInFlight = 0;
  fakeBridge().on('list_schema_objects', (args) => {
    inFlight += 1;
    maxInFlight = Math.max(maxInFlight, inFlight);
    const answer = deferred<SchemaObjects>();
    pending.push({ schema: String(args.schema), answer });
    return answer.promise.finally(() => {
      inFlight -= 1;
    });
  });
  return {
    pending,
    maxInFlight: () => maxInFlight,
    /** Answers every request until none is left, letting the workers ask for more. */
    async drain() {
      for (let guard = 0; guard < 1000; guard++) {
        const next = pending.shift();
        if (!next) {
          await flush();
          if (pending.length === 0) return;
          continue;
        }
        next.answer.resolve(emptyObjects());
        await flush();
      }
    },
  };
}

const requested = (command: string) => fakeBridge().calls.filter((c) => c.command === command);

beforeEach(() => resetExplorer());

describe('prefetch after a schema list', () => {
  it('fetches exactly the first 60 user schemas of 80, at most three at a time, never system ones', async () => {
    const schemas = [
      schema('pg_catalog', true),
      ...Array.from({ length: 80 }, (_, i) => schema(`s${i}`)),
      schema('information_schema', true),
    ];
    fakeBridge().on('list_schemas', () => schemas);
    const held = heldObjectRequests();
    await refreshDatabase('C', 'S1', 'app');
    expect(held.pending).toHaveLength(3);
    await held.drain();
    const asked = requested('list_schema_objects').map((c) => c.args.schema);
    expect(asked).toEqual(Array.from({ length: 60 }, (_, i) => `s${i}`));
    expect(held.maxInFlight()).toBe(3);
    // Prefetching expands nothing.
    expect(Object.values(explorerStore.getState().schemas).every((n) => !n.expanded && n.loaded)).toBe(true);
  });

  it('stops when the connection is forgotten meanwhile, leaving nothing of it', async () => {
    fakeBridge().on('list_schemas', () => Array.from({ length: 10 }, (_, i) => schema(`s${i}`)));
    const held = heldObjectRequests();
    await refreshDatabase('C', 'S1', 'app');
    forgetConnection('C');
    await held.drain();
    expect(requested('list_schema_objects')).toHaveLength(3);
    expect(explorerStore.getState()).toEqual({ databases: {}, schemas: {}, groups: {} });
  });

  it('a schema the user opens while the prefetch loads it is not requested twice', async () => {
    fakeBridge().on('list_schemas', () => [schema('public')]);
    const held = heldObjectRequests();
    await refreshDatabase('C', 'S1', 'app');
    await toggleSchema('C', 'S1', 'app', 'public');
    expect(requested('list_schema_objects')).toHaveLength(1);
    await held.drain();
    expect(explorerStore.getState().schemas[schemaKey('C', 'app', 'public')]).toMatchObject({ expanded: true, loaded: true });
  });
});

describe('openDefault', () => {
  it.each([
    ['public when listed', [schema('pg_catalog', true), schema('a'), schema('public')], 'public'],
    ['else the first user schema', [schema('pg_catalog', true), schema('sales'), schema('hr')], 'sales'],
    ['nothing with only system schemas', [schema('pg_catalog', true), schema('information_schema', true)], null],
  ])('opens %s', async (_name, schemas, expected) => {
    fakeBridge().on('list_schemas', () => schemas);
    fakeBridge().on('list_schema_objects', () => emptyObjects());
    await openDefault('C', 'S1', 'app');
    await flush();
    const s = explorerStore.getState();
    expect(s.databases['C/app']).toMatchObject({ expanded: true, loaded: true });
    const expanded = Object.entries(s.schemas)
      .filter(([, n]) => n.expanded)
      .map(([k]) => k);
    expect(expanded).toEqual(expected ? [schemaKey('C', 'app', expected)] : []);
  });

  it('stops after a failed schema list, keeping the error on the expanded node', async () => {
    fakeBridge().on('list_schemas', () => {
      throw 'permission denied for database app';
    });
    await openDefault('C', 'S1', 'app');
    expect(explorerStore.getState().databases['C/app']).toMatchObject({
      expanded: true,
      loading: false,
      loaded: false,
      error: 'permission denied for database app',
    });
    expect(requested('list_schema_objects')).toHaveLength(0);
  });
});

describe('toggles and refreshes', () => {
  it('a failed node loads anew when collapsed and expanded again', async () => {
    let fail = true;
    fakeBridge().on('list_schemas', () => {
      if (fail) throw 'boom';
      return [];
    });
    await toggleDatabase('C', 'S1', 'app');
    await toggleDatabase('C', 'S1', 'app');
    fail = false;
    await toggleDatabase('C', 'S1', 'app');
    expect(requested('list_schemas')).toHaveLength(2);
    expect(explorerStore.getState().databases['C/app']).toMatchObject({ expanded: true, loaded: true, error: null });
  });

  it('a refresh keeps the old objects until the new answer, and a late answer for a forgotten node is dropped', async () => {
    fakeBridge().on('list_schema_objects', () => ({
      ...emptyObjects(),
      tables: [{ name: 'old', kind: 'r', rowEstimate: null, comment: null }],
    }));
    await toggleSchema('C', 'S1', 'app', 'public');
    const answer = deferred<SchemaObjects>();
    fakeBridge().on('list_schema_objects', () => answer.promise);
    const refreshing = refreshSchema('C', 'S1', 'app', 'public');
    expect(explorerStore.getState().schemas['C/app/public']).toMatchObject({ loading: true, loaded: true });
    expect(explorerStore.getState().schemas['C/app/public'].objects?.tables[0].name).toBe('old');
    forgetConnection('C');
    answer.resolve(emptyObjects());
    await refreshing;
    expect(explorerStore.getState().schemas).toEqual({});
  });

  it('refreshSchema does nothing for a schema without an entry', async () => {
    await refreshSchema('C', 'S1', 'app', 'public');
    expect(fakeBridge().calls).toHaveLength(0);
  });

  it.each([
    ['tables', true],
    ['views', false],
    ['functions', false],
  ] as const)('the %s group starts open: %s; one toggle flips it', (group, open) => {
    const key = groupKey('C', 'app', 'public', group);
    expect(isGroupOpen(explorerStore.getState().groups, key)).toBe(open);
    toggleGroup(key);
    expect(isGroupOpen(explorerStore.getState().groups, key)).toBe(!open);
  });

  it('forgetConnection keeps other connections whose ids share a prefix', () => {
    explorerStore.setState({
      databases: {
        'C/app': { expanded: true, loading: false, loaded: true, error: null, schemas: [] },
        'C2/app': { expanded: true, loading: false, loaded: true, error: null, schemas: [] },
      },
      groups: { 'C/app/public#views': true, 'C2/app/public#views': true },
    });
    forgetConnection('C');
    expect(Object.keys(explorerStore.getState().databases)).toEqual(['C2/app']);
    expect(Object.keys(explorerStore.getState().groups)).toEqual(['C2/app/public#views']);
  });
});
