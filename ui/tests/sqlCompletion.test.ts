import { describe, expect, it } from 'vitest';
import {
  commonFunctions,
  completeSql,
  indexSchemas,
  sqlKeywords,
  tableReferences,
  type CompletionData,
  type LoadedSchema,
  type Suggestion,
  type TableColumn,
} from '../src/lib/sqlCompletion';
import type { GraphCatalog, RelationEntry, SchemaObjects } from '../src/lib/types';

const rel = (name: string, kind = 'r'): RelationEntry => ({ name, kind, rowEstimate: null, comment: null });
const objects = (o: Partial<SchemaObjects>): SchemaObjects => ({
  tables: [],
  views: [],
  materializedViews: [],
  sequences: [],
  functions: [],
  types: [],
  ...o,
});

const schemas: LoadedSchema[] = [
  {
    name: 'public',
    objects: objects({
      tables: [rel('orders'), rel('customers'), rel('items', 'p')],
      views: [rel('order_totals', 'v')],
      materializedViews: [rel('daily', 'm')],
      functions: [{ name: 'add_tax', args: 'amount numeric', kind: 'f', returns: 'numeric', oid: 1 }],
    }),
  },
  { name: 'sales', objects: objects({ tables: [rel('orders'), rel('Order Items'), rel('refunds')] }) },
  { name: 'Mixed Case', objects: objects({ tables: [rel('Things')] }) },
];

const columnsOf: Record<string, TableColumn[]> = {
  'public.orders': [
    { name: 'id', typeName: 'integer', comment: 'the key' },
    { name: 'customer_id', typeName: 'integer', comment: null },
    { name: 'Total', typeName: 'numeric(12,2)', comment: null },
  ],
  'public.customers': [
    { name: 'id', typeName: 'integer', comment: null },
    { name: 'name', typeName: 'text', comment: null },
  ],
  'public.items': [
    { name: 'id', typeName: 'bigint', comment: null },
    { name: 'embedding', typeName: 'vector(3)', comment: null },
    { name: 'Half', typeName: 'halfvec(4)', comment: null },
    { name: 'note', typeName: 'text', comment: null },
  ],
  'sales.orders': [{ name: 'sold_at', typeName: 'timestamp with time zone', comment: null }],
  'sales.Order Items': [{ name: 'qty', typeName: 'integer', comment: null }],
  'sales.refunds': [{ name: 'amount', typeName: 'numeric', comment: null }],
};

const catalog = (vector: boolean): GraphCatalog => ({
  age: true,
  vector,
  graphs: [
    {
      name: 'social',
      namespace: 'social',
      labels: [
        { name: 'Person', kind: 'v', rowEstimate: 3 },
        { name: 'my-label', kind: 'v', rowEstimate: null },
        { name: 'KNOWS', kind: 'e', rowEstimate: 2 },
      ],
    },
  ],
  propertyGraphs: [],
});

function fixture(vector = false) {
  const asked: string[] = [];
  const data: CompletionData = {
    schemas: indexSchemas(schemas),
    catalog: catalog(vector),
    columns: async (schema, table) => {
      asked.push(`${schema}.${table}`);
      return columnsOf[`${schema}.${table}`] ?? [];
    },
    propertyKeys: async (graph, label, edge) => (graph === 'social' && label === 'Person' && !edge ? ['name', 'born'] : []),
  };
  return { data, asked };
}

/** Completes at the "|" of the text. */
async function at(textWithCaret: string, data: CompletionData | null, trigger: string | null = null): Promise<Suggestion[]> {
  const offset = textWithCaret.indexOf('|');
  const text = textWithCaret.replace('|', '');
  const lineStart = text.lastIndexOf('\n', offset - 1) + 1;
  const before = text.slice(lineStart, offset);
  const word = /[\p{L}\p{N}_$]*$/u.exec(before)?.[0] ?? '';
  return completeSql({ text, offset, linePrefix: before.slice(0, before.length - word.length), trigger }, data);
}

const labels = (list: Suggestion[]) => list.map((s) => s.label);
const fields = (list: Suggestion[]) => list.filter((s) => s.kind === 'Field').map((s) => [s.label, s.insertText, s.detail]);

describe('SQL completion: the general list', () => {
  it("offers the columns of the statement's table first, then relations, functions, schemas, keywords and functions", async () => {
    const { data } = fixture();
    const list = await at('SELECT | FROM orders', data);
    expect(fields(list)).toEqual([
      ['id', 'id', 'orders · integer'],
      ['customer_id', 'customer_id', 'orders · integer'],
      ['Total', '"Total"', 'orders · numeric(12,2)'],
    ]);
    const groups = [...new Set(list.map((s) => s.sortText?.[0]))];
    expect(groups).toEqual(['0', '1', '3', '4', '5', '6']);
    expect(list.filter((s) => s.sortText?.startsWith('1')).map((s) => [s.label, s.insertText, s.kind, s.detail])).toEqual([
      ['orders', 'orders', 'Struct', 'public · table'],
      ['customers', 'customers', 'Struct', 'public · table'],
      ['items', 'items', 'Struct', 'public · table'],
      ['order_totals', 'order_totals', 'Interface', 'public · view'],
      ['daily', 'daily', 'Struct', 'public · materialized view'],
      ['sales.orders', 'sales.orders', 'Struct', 'sales · table'],
      ['sales.Order Items', 'sales."Order Items"', 'Struct', 'sales · table'],
      ['sales.refunds', 'sales.refunds', 'Struct', 'sales · table'],
      ['"Mixed Case".Things', '"Mixed Case"."Things"', 'Struct', 'Mixed Case · table'],
    ]);
    expect(list.filter((s) => s.sortText?.[0] === '3').map((s) => [s.label, s.insertText, s.detail])).toEqual([
      ['add_tax', 'add_tax(', '(amount numeric) → numeric'],
    ]);
    expect(list.filter((s) => s.kind === 'Module').map((s) => [s.label, s.insertText])).toEqual([
      ['public', 'public'],
      ['sales', 'sales'],
      ['Mixed Case', '"Mixed Case"'],
    ]);
    expect(list.filter((s) => s.kind === 'Keyword')).toHaveLength(sqlKeywords.length);
    expect(list.some((s) => s.label === 'vector_dims')).toBe(false);
  });

  it('offers each column name once, the first table naming it wins', async () => {
    const { data, asked } = fixture();
    const list = await at('SELECT | FROM orders o JOIN customers c ON c.id = o.customer_id', data);
    expect(fields(list).map((f) => f[0] + ' ' + f[2])).toEqual([
      'id orders · integer',
      'customer_id orders · integer',
      'Total orders · numeric(12,2)',
      'name customers · text',
    ]);
    expect(asked).toEqual(['public.orders', 'public.customers']);
  });

  it('adds the pgvector functions when the database has pgvector', async () => {
    const { data } = fixture(true);
    const list = await at('SELECT |', data);
    expect(list.find((s) => s.label === 'vector_dims')).toEqual({
      label: 'vector_dims',
      kind: 'Function',
      insertText: 'vector_dims(',
      detail: '(v) → integer',
      sortText: '6vector_dims',
    });
  });

  it('offers only keywords and built-in functions without a session, and nothing after a dot', async () => {
    const list = await at('SELECT | FROM orders', null);
    expect(list.map((s) => (s.kind === 'Keyword' ? 'kw' : s.label))).toEqual([...sqlKeywords.map(() => 'kw'), ...commonFunctions]);
    expect(await at('SELECT o.| FROM orders o', null, '.')).toEqual([]);
  });
});

describe('SQL completion: after a name and a dot', () => {
  it.each([
    ['an alias', 'SELECT o.| FROM orders o', ['id', 'customer_id', 'Total'], 'public.orders'],
    ['an alias bound with AS in a later statement', 'SELECT c.|;\nSELECT * FROM customers AS c;', ['id', 'name'], 'public.customers'],
    ['a table name', 'SELECT customers.| FROM customers', ['id', 'name'], 'public.customers'],
    ['a table named but not in the text', 'SELECT items.|', ['id', 'embedding', 'Half', 'note'], 'public.items'],
    ['a mixed-case name folded to lower case', 'SELECT O.| FROM Orders o', ['id', 'customer_id', 'Total'], 'public.orders'],
    ['a quoted alias of a quoted table', 'SELECT "I".| FROM sales."Order Items" "I"', ['qty'], 'sales.Order Items'],
    ['a schema-qualified table with white space around the dot', 'SELECT r.| FROM sales . refunds r', ['amount'], 'sales.refunds'],
    ['a table in public and in another schema, unqualified', 'SELECT x.| FROM orders x', ['id', 'customer_id', 'Total'], 'public.orders'],
  ])('%s', async (_, text, columns, table) => {
    const { data, asked } = fixture();
    const list = await at(text, data, '.');
    expect(labels(list)).toEqual(columns);
    expect(list.every((s) => s.kind === 'Field')).toBe(true);
    expect(asked).toEqual([table]);
  });

  it('gives a column its type as detail, its comment as documentation and quotes it when needed', async () => {
    const { data } = fixture();
    const list = await at('SELECT o.| FROM orders o', data, '.');
    expect(list[0]).toEqual({ label: 'id', kind: 'Field', insertText: 'id', detail: 'integer', documentation: 'the key' });
    expect(list[2].insertText).toBe('"Total"');
  });

  it('does not take a keyword after the table for its alias', async () => {
    expect(tableReferences('select * from orders where x; update sales.refunds set a = 1; insert into "T" values (1)')).toEqual([
      { schema: null, table: 'orders', alias: null },
      { schema: 'sales', table: 'refunds', alias: null },
      { schema: null, table: 'T', alias: null },
    ]);
    expect(tableReferences('FROM orders o JOIN "Mixed Case"."Things" AS "tH"')).toEqual([
      { schema: null, table: 'orders', alias: 'o' },
      { schema: 'Mixed Case', table: 'Things', alias: 'tH' },
    ]);
  });

  it("offers a schema's relations and functions, not columns, after a loaded schema's name", async () => {
    const { data, asked } = fixture();
    const list = await at('SELECT * FROM public.|', data, '.');
    expect(list.map((s) => [s.label, s.kind, s.insertText, s.detail])).toEqual([
      ['orders', 'Struct', 'orders', 'table'],
      ['customers', 'Struct', 'customers', 'table'],
      ['items', 'Struct', 'items', 'table'],
      ['order_totals', 'Interface', 'order_totals', 'view'],
      ['daily', 'Interface', 'daily', 'table'],
      ['add_tax(amount numeric)', 'Function', 'add_tax(', 'numeric'],
    ]);
    expect(list.every((s) => s.sortText === undefined)).toBe(true);
    expect(labels(await at('SELECT * FROM "Mixed Case".|', data, '.'))).toEqual(['Things']);
    expect(asked).toEqual([]);
  });

  it('offers nothing for a name that is no schema and no known table', async () => {
    const { data } = fixture();
    expect(await at('SELECT nope.|', data, '.')).toEqual([]);
  });
});

describe('SQL completion: pgvector', () => {
  it.each([
    ['ORDER BY embedding <|', 1],
    ['ORDER BY embedding <-|', 2],
    ['ORDER BY embedding <%|', 2],
  ])('offers the six operators after %j, replacing from the "<"', async (text, backBy) => {
    const { data } = fixture(true);
    const list = await at(text, data, '<');
    expect(list.map((s) => [s.label, s.description, s.kind, s.insertText, s.filterText, s.sortText, s.backBy])).toEqual([
      ['<->', 'L2 distance', 'Operator', '<->', '<->', '00', backBy],
      ['<#>', 'negative inner product', 'Operator', '<#>', '<#>', '01', backBy],
      ['<=>', 'cosine distance', 'Operator', '<=>', '<=>', '02', backBy],
      ['<+>', 'L1 distance', 'Operator', '<+>', '<+>', '03', backBy],
      ['<~>', 'Hamming distance', 'Operator', '<~>', '<~>', '04', backBy],
      ['<%>', 'Jaccard distance', 'Operator', '<%>', '<%>', '05', backBy],
    ]);
    expect(list[1].documentation).toBe('multiplied by -1 so ORDER BY ASC works; vector, halfvec, sparsevec');
  });

  it('offers nothing after "<" without pgvector', async () => {
    const { data } = fixture(false);
    expect(await at('WHERE a <|', data, '<')).toEqual([]);
  });

  it.each([
    [
      'hnsw on a vector column',
      'CREATE INDEX ON items USING hnsw (embedding |)',
      ['vector_l2_ops', 'vector_ip_ops', 'vector_cosine_ops', 'vector_l1_ops'],
    ],
    [
      'ivfflat on a vector column',
      'CREATE INDEX i ON public.items USING ivfflat (embedding vec|)',
      ['vector_l2_ops', 'vector_ip_ops', 'vector_cosine_ops'],
    ],
    [
      'a quoted halfvec column, ONLY and UNIQUE',
      'create unique index on only "items" using HNSW ("Half" |)',
      ['halfvec_l2_ops', 'halfvec_ip_ops', 'halfvec_cosine_ops', 'halfvec_l1_ops'],
    ],
    [
      'a column of no vector type',
      'CREATE INDEX ON items USING ivfflat (note |)',
      [
        'vector_l2_ops',
        'vector_ip_ops',
        'vector_cosine_ops',
        'halfvec_l2_ops',
        'halfvec_ip_ops',
        'halfvec_cosine_ops',
        'bit_hamming_ops',
        'bit_jaccard_ops',
      ],
    ],
    [
      'a table that does not resolve',
      'CREATE INDEX ON nowhere USING ivfflat (v |)',
      [
        'vector_l2_ops',
        'vector_ip_ops',
        'vector_cosine_ops',
        'halfvec_l2_ops',
        'halfvec_ip_ops',
        'halfvec_cosine_ops',
        'bit_hamming_ops',
        'bit_jaccard_ops',
      ],
    ],
  ])('offers operator classes for %s', async (_, text, classes) => {
    const { data } = fixture(true);
    const list = await at(text, data);
    expect(labels(list)).toEqual(classes);
    expect(list.map((s) => s.sortText)).toEqual(classes.map((_, i) => String(i).padStart(2, '0')));
    expect(list[0].kind).toBe('TypeParameter');
    expect(list[0].detail).toBe('L2 distance (<->)');
  });

  it.each([
    ['a statement that is not CREATE INDEX', 'SELECT 1; ALTER x ON items USING hnsw (embedding |)'],
    ['a CREATE INDEX that ended before', 'CREATE INDEX a ON t (x); SELECT * FROM items JOIN y ON items USING hnsw (embedding |)'],
  ])('offers no operator classes in %s', async (_, text) => {
    const { data } = fixture(true);
    expect((await at(text, data)).some((s) => s.kind === 'TypeParameter')).toBe(false);
  });

  it('skips the operator classes without a session', async () => {
    const list = await at('CREATE INDEX ON items USING hnsw (embedding |)', null);
    expect(list.some((s) => s.kind === 'TypeParameter')).toBe(false);
    expect(list.some((s) => s.kind === 'Keyword')).toBe(true);
  });
});

describe('SQL completion: Cypher bodies', () => {
  const q = (body: string) => `SELECT * FROM cypher('social', $$ ${body} $$) AS (n agtype);`;

  it.each([
    [
      'vertex labels after "(n:"',
      q('MATCH (n:|'),
      ':',
      [
        ['Person', 'Person', 'Class'],
        ['my-label', '`my-label`', 'Class'],
      ],
    ],
    ['edge labels after "[e:"', q('MATCH (a)-[e:|'), ':', [['KNOWS', 'KNOWS', 'Interface']]],
    [
      'property keys of a bound variable',
      q('MATCH (p:Person) RETURN p.|'),
      '.',
      [
        ['name', 'name', 'Field'],
        ['born', 'born', 'Field'],
      ],
    ],
    [
      "property keys inside a pattern's braces",
      q('MATCH (p:Person {na|'),
      null,
      [
        ['name', 'name', 'Field'],
        ['born', 'born', 'Field'],
      ],
    ],
  ])('offers %s', async (_, text, trigger, expected) => {
    const { data } = fixture();
    const list = await at(text, data, trigger);
    expect(list.map((s) => [s.label, s.insertText, s.kind])).toEqual(expected);
  });

  it('offers the Cypher keywords and functions, never the SQL list, and nothing for a trigger in a general place', async () => {
    const { data } = fixture();
    const list = await at(q('MATCH (n) RET|'), data);
    expect(list[0]).toEqual({ label: 'ALL', kind: 'Keyword', insertText: 'ALL', detail: undefined, sortText: '1ALL' });
    expect(list.some((s) => s.label === 'SELECT' || s.kind === 'Struct')).toBe(false);
    expect(list.find((s) => s.label === 'toLower')?.insertText).toBe('toLower(');
    expect(await at(q('RETURN 1 < |'), data, '<')).toEqual([]);
  });
});
