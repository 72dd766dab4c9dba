import { beforeEach, describe, expect, it } from 'vitest';
import { clearColumnCache, completionDataFor, tableColumns } from '../src/stores/consoles/completionData';
import { explorerStore } from '../src/stores/explorer/explorerStore';
import { graphStore } from '../src/stores/explorer/graphStore';
import type { SchemaObjects } from '../src/lib/types';
import { deferred, fakeBridge } from './fakeBridge';

const describeAnswer = (columns: string[]) => ({
  columns: columns.map((name, i) => ({ name, position: i + 1, typeName: 'text', comment: i === 0 ? 'first' : null })),
});

const objects = (tables: string[]): SchemaObjects => ({
  tables: tables.map((name) => ({ name, kind: 'r', rowEstimate: null, comment: null })),
  views: [],
  materializedViews: [],
  sequences: [],
  functions: [],
  types: [],
});

beforeEach(() => {
  fakeBridge().reset();
  clearColumnCache();
});

const describeCalls = () =>
  fakeBridge()
    .calls.filter((c) => c.command === 'describe_table')
    .map((c) => c.args.table);

describe('column cache', () => {
  it('asks once per table while the request runs and after it answered', async () => {
    const answer = deferred<unknown>();
    fakeBridge().on('describe_table', () => answer.promise);
    const first = tableColumns('s1', 'shop', 'public', 'orders');
    const second = tableColumns('s1', 'shop', 'public', 'orders');
    answer.resolve(describeAnswer(['id', 'total']));
    expect(await first).toEqual([
      { name: 'id', typeName: 'text', comment: 'first' },
      { name: 'total', typeName: 'text', comment: null },
    ]);
    expect(await second).toEqual(await first);
    await tableColumns('s1', 'shop', 'public', 'orders');
    expect(describeCalls()).toEqual(['orders']);
    // Another session, database or schema is another table.
    await tableColumns('s2', 'shop', 'public', 'orders');
    await tableColumns('s1', 'shop', 'sales', 'orders');
    expect(describeCalls()).toEqual(['orders', 'orders', 'orders']);
  });

  it('gives no columns for a failed request and tries again on the next ask', async () => {
    let fail = true;
    fakeBridge().on('describe_table', () => {
      if (fail) throw 'relation "orders" does not exist';
      return describeAnswer(['id']);
    });
    expect(await tableColumns('s1', 'shop', 'public', 'orders')).toEqual([]);
    fail = false;
    expect((await tableColumns('s1', 'shop', 'public', 'orders')).map((c) => c.name)).toEqual(['id']);
    expect(describeCalls()).toEqual(['orders', 'orders']);
  });

  it('asks again after the cache was cleared', async () => {
    fakeBridge().on('describe_table', () => describeAnswer(['id']));
    await tableColumns('s1', 'shop', 'public', 'orders');
    clearColumnCache();
    await tableColumns('s1', 'shop', 'public', 'orders');
    expect(describeCalls()).toEqual(['orders', 'orders']);
  });
});

describe('completion data of a console', () => {
  it('holds nothing without a live session', () => {
    expect(completionDataFor(null)).toBeNull();
  });

  it('offers the loaded schemas of its own database only, and its graph catalog', () => {
    explorerStore.setState({
      schemas: {
        'c1/shop/public': { expanded: true, loading: false, loaded: true, error: null, objects: objects(['orders']) },
        'c1/shop/sales': { expanded: false, loading: true, loaded: false, error: null, objects: null },
        'c1/shopdev/public': { expanded: true, loading: false, loaded: true, error: null, objects: objects(['x']) },
        'c2/shop/public': { expanded: true, loading: false, loaded: true, error: null, objects: objects(['y']) },
      },
    });
    const catalog = { age: false, vector: true, graphs: [], propertyGraphs: [] };
    graphStore.setState({ nodes: { 'c1/shop': { loading: false, loaded: true, error: null, catalog } } });
    const data = completionDataFor({ sessionId: 's1', connectionId: 'c1', database: 'shop' });
    expect(data?.schemas.list.map((s) => s.name)).toEqual(['public']);
    expect(data?.catalog).toBe(catalog);
    expect(completionDataFor({ sessionId: 's1', connectionId: 'c1', database: 'shopdev' })?.catalog).toBeNull();
  });
});
