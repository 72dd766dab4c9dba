import { beforeEach, describe, expect, it } from 'vitest';
import {
  createIndexSql,
  deleteSql,
  dropIndexSql,
  indexNameFor,
  insertSql,
  openSqlInConsole,
  refreshMatViewSql,
  selectSql,
  sqlIdent,
  triggerToggleSql,
  updateSql,
} from '../src/lib/sqlGenerators';
import type { IndexInfo, TableInfo } from '../src/lib/types';
import { consoleOf, consolesStore } from '../src/stores/consoles/consolesStore';
import { column, connA, resetStores, tableInfo } from './helpers';

const table = (): TableInfo => ({
  ...tableInfo([], ['id'], 'public', 'orders'),
  columns: [
    column('id', { typeName: 'integer', identity: 'a', nullable: false }),
    column('code', { typeName: 'text', identity: 'd', nullable: false }),
    column('total', { typeName: 'numeric', default: '0', nullable: false }),
    column('note', { typeName: 'text' }),
    column('tax', { typeName: 'numeric', generated: 'total * 0.2' }),
    column('user', { typeName: 'text' }),
  ],
});

const index = (extra: Partial<IndexInfo> = {}): IndexInfo => ({
  name: 'orders_total_idx',
  method: 'btree',
  definition: '',
  unique: false,
  primary: false,
  sizeBytes: null,
  scans: null,
  columns: ['total'],
  constraint: null,
  valid: true,
  partial: false,
  predicate: null,
  expression: false,
  include: [],
  ...extra,
});

beforeEach(() => {
  resetStores();
  consolesStore.setState({ consoles: {} });
});

describe('sqlIdent', () => {
  it.each([
    ['users', 'users'],
    ['order_id', 'order_id'],
    ['user', '"user"'],
    ['order', '"order"'],
    ['Users', '"Users"'],
    ['two words', '"two words"'],
    ['a"b', '"a""b"'],
  ])('%s', (name, expected) => {
    expect(sqlIdent(name)).toBe(expected);
  });
});

describe('table templates', () => {
  it('SELECT lists every column', () => {
    expect(selectSql(table())).toBe('SELECT\n  id,\n  code,\n  total,\n  note,\n  tax,\n  "user"\nFROM public.orders\nLIMIT 100;\n');
  });

  it('INSERT leaves out identity-always and generated columns, and writes DEFAULT for defaults and identity by default', () => {
    expect(insertSql(table())).toBe(
      'INSERT INTO public.orders (\n  code,\n  total,\n  note,\n  "user"\n)\nVALUES (\n' +
        '  DEFAULT, -- text, not null\n  DEFAULT, -- numeric, not null\n  NULL, -- text\n  NULL -- text\n);\n',
    );
  });

  it('UPDATE and DELETE name the key with NULL placeholders', () => {
    expect(updateSql(table())).toBe(
      '-- Each NULL in the WHERE has to become the key of the row to change.\n' +
        'UPDATE public.orders\nSET\n  code = code,\n  total = total,\n  note = note,\n  "user" = "user"\nWHERE id = NULL;\n',
    );
    const twoKeys = { ...table(), rowKey: ['id', 'code'] };
    expect(deleteSql(twoKeys)).toBe(
      '-- Each NULL in the WHERE has to become the key of the row to delete.\nDELETE FROM public.orders\nWHERE id = NULL\n  AND code = NULL;\n',
    );
  });

  it('without a row key the condition is false, and an all-key table has an empty SET list', () => {
    expect(deleteSql({ ...table(), rowKey: [] })).toContain('WHERE false -- no primary key: write the condition that picks the rows;\n');
    const allKey = { ...tableInfo(['a', 'b'], ['a', 'b']) };
    expect(updateSql(allKey)).toBe(
      '-- Each NULL in the WHERE has to become the key of the row to change.\nUPDATE public.t\nSET\nWHERE a = NULL\n  AND b = NULL;\n',
    );
  });
});

describe('structure statements', () => {
  it('index names stop at 63 characters', () => {
    expect(indexNameFor('orders', ['total', 'created at'])).toBe('orders_total_created_at_idx');
    const long = indexNameFor('a'.repeat(40), ['b'.repeat(30)]);
    expect(long).toHaveLength(63);
    expect(long.endsWith('_idx')).toBe(true);
  });

  it('writes CREATE INDEX, DROP INDEX and the constraint form', () => {
    expect(createIndexSql('public', 'orders', 'orders_total_idx', 'btree', ['total', 'user'], true)).toBe(
      "-- CONCURRENTLY builds the index without blocking writes, and can't run inside a transaction block.\n" +
        'CREATE UNIQUE INDEX CONCURRENTLY IF NOT EXISTS orders_total_idx\n  ON public.orders USING btree (total, "user");\n',
    );
    expect(dropIndexSql('public', 'orders', index())).toBe(
      "-- CONCURRENTLY can't run inside a transaction block.\nDROP INDEX CONCURRENTLY IF EXISTS public.orders_total_idx;\n",
    );
    expect(dropIndexSql('public', 'orders', index({ name: 'orders_pkey', constraint: 'orders_pkey' }))).toBe(
      '-- orders_pkey backs a constraint, which has to go instead of the index.\nALTER TABLE public.orders DROP CONSTRAINT orders_pkey;\n',
    );
    expect(triggerToggleSql('public', 'orders', 'Audit', false)).toBe('ALTER TABLE public.orders DISABLE TRIGGER "Audit";\n');
  });

  it('refreshes concurrently only with a plain valid unique index', () => {
    expect(refreshMatViewSql('public', 'mv', [index({ unique: true })])).toContain('REFRESH MATERIALIZED VIEW CONCURRENTLY public.mv;\n');
    expect(
      refreshMatViewSql('public', 'mv', [index({ unique: true, partial: true }), index({ unique: true, expression: true })]),
    ).toContain('\nREFRESH MATERIALIZED VIEW public.mv;\n');
  });

  it('opens text in a new console with one final newline', () => {
    const a = openSqlInConsole(connA, 'app', 'select 1');
    const b = openSqlInConsole(connA, 'app', 'select 2\n');
    expect(consoleOf(consolesStore.getState(), a).script).toBe('select 1\n');
    expect(consoleOf(consolesStore.getState(), b).script).toBe('select 2\n');
  });
});
