import { describe, expect, it } from 'vitest';
import { formatCount } from '../src/lib/format';
import {
  matchRange,
  orderGroups,
  paletteScore,
  rankByKeywords,
  rankTables,
  tableEntries,
  tablesNote,
  type TableEntry,
} from '../src/lib/paletteRank';
import type { RelationEntry, SchemaObjects } from '../src/lib/types';

const rel = (name: string, kind = 'r'): RelationEntry => ({ name, kind, rowEstimate: null, comment: null });
const objects = (tables: string[], views: string[] = [], mats: string[] = []): SchemaObjects => ({
  tables: tables.map((t) => rel(t)),
  views: views.map((v) => rel(v, 'v')),
  materializedViews: mats.map((m) => rel(m, 'm')),
  sequences: [],
  functions: [],
  types: [],
});
const prod = { connection: { id: 'p1', name: 'Production', summary: 'db1:5432' }, color: '#f00' };
const stage = { connection: { id: 'p2', name: 'Staging', summary: 'db2:5432' }, color: '#0f0' };

const schemas = {
  'p1/shop/public': { loaded: true, objects: objects(['orders', 'customers'], ['order_totals'], ['daily_orders']) },
  'p1/shop/sales': { loaded: true, objects: objects(['backorders']) },
  'p1/shop/hr': { loaded: false, objects: null },
  'p2/shopdev/public': { loaded: true, objects: objects(['orders']) },
  'p3/other/public': { loaded: true, objects: objects(['orders']) },
};

describe('palette scoring', () => {
  it.each([
    ['', 1],
    ['   ', 1],
    ['ord', 1],
    ['  ORD  ', 1],
    ['ders', 0.8],
    ['orders shop', 0.5],
    ['shop orders', 0.5],
    ['orders prod', 0.5],
    ['orders staging', 0],
    ['xyz', 0],
  ])('scores %j as %d', (search, score) => {
    expect(paletteScore('orders', 'orders shop production', search)).toBe(score);
  });
});

describe('palette tables', () => {
  it('lists loaded relations of connected profiles in profile order with their display names', () => {
    const entries = tableEntries([prod, stage], schemas);
    expect(entries.map((e) => [e.name, e.database, e.schema, e.kind, e.connection.name, e.key])).toEqual([
      ['orders', 'shop', 'public', 'r', 'Production', 'p1/shop/public.orders'],
      ['customers', 'shop', 'public', 'r', 'Production', 'p1/shop/public.customers'],
      ['order_totals', 'shop', 'public', 'v', 'Production', 'p1/shop/public.order_totals'],
      ['daily_orders', 'shop', 'public', 'm', 'Production', 'p1/shop/public.daily_orders'],
      ['sales.backorders', 'shop', 'sales', 'r', 'Production', 'p1/shop/sales.backorders'],
      ['orders', 'shopdev', 'public', 'r', 'Staging', 'p2/shopdev/public.orders'],
    ]);
    expect(entries[4].haystack).toBe('sales.backorders shop production');
  });

  it('ranks a start match before a match further in, before a word match, each in source order', () => {
    const entries = tableEntries([prod, stage], schemas);
    expect(rankTables(entries, 'order').shown.map((e) => `${e.name}@${e.database}`)).toEqual([
      'orders@shop',
      'order_totals@shop',
      'orders@shopdev',
      'daily_orders@shop',
      'sales.backorders@shop',
    ]);
    const words = rankTables(entries, 'orders dev');
    expect(words.shown.map((e) => `${e.name}@${e.database}`)).toEqual(['orders@shopdev']);
    expect(words.best).toBe(0.5);
  });

  it('shows at most 50 and counts every match', () => {
    const many: TableEntry[] = tableEntries([prod], {
      'p1/big/public': { loaded: true, objects: objects(Array.from({ length: 120 }, (_, i) => `t${i}`)) },
    });
    const all = rankTables(many, '');
    expect([all.shown.length, all.total]).toEqual([50, 120]);
    expect(tablesNote(all.shown.length, all.total, '', formatCount)).toBe('50 of 120 · type to search');
    const some = rankTables(many, 't1');
    // t1, t10..t19, t100..t119: 31 matches all start with the search.
    expect([some.shown.length, some.total]).toEqual([31, 31]);
    expect(tablesNote(31, 31, 't1', formatCount)).toBeNull();
    const lots = tableEntries([prod], {
      'p1/big/public': { loaded: true, objects: objects(Array.from({ length: 2000 }, (_, i) => `x${i}`)) },
    });
    expect(tablesNote(50, rankTables(lots, 'x').total, 'x', formatCount)).toBe('50 of 2,000 · keep typing to narrow');
  });
});

describe('palette groups', () => {
  it('ranks by score and keeps source order among equals', () => {
    const actions = ['New connection', 'New console on shop', 'Switch to light theme', 'Open the tab to the side'];
    expect(rankByKeywords(actions, (a) => [a], 'new').shown).toEqual(['New connection', 'New console on shop']);
    expect(rankByKeywords(actions, (a) => [a], 'the').shown).toEqual(['Switch to light theme', 'Open the tab to the side']);
    expect(rankByKeywords(actions, (a) => [a], 'side open').shown).toEqual(['Open the tab to the side']);
    expect(rankByKeywords(actions, (a) => [a], 'light switch').best).toBe(0.5);
    expect(rankByKeywords(actions, (a) => [a], 'con').shown).toEqual(['New connection', 'New console on shop']);
    expect(rankByKeywords(actions, (a) => [a], 'con').best).toBe(0.8);
  });

  it('puts groups with a better match first and drops empty groups', () => {
    const order = orderGroups([
      { id: 'tables', best: 0.5, size: 3 },
      { id: 'scripts', best: 0, size: 0 },
      { id: 'actions', best: 1, size: 1 },
      { id: 'more', best: 0.5, size: 2 },
    ]);
    expect(order.map((g) => g.id)).toEqual(['actions', 'tables', 'more']);
  });

  it('marks the first occurrence of the trimmed search', () => {
    expect(matchRange('sales.Backorders', ' ORDER ')).toEqual([10, 15]);
    expect(matchRange('orders', '')).toBeNull();
    expect(matchRange('orders', 'shop')).toBeNull();
  });
});
