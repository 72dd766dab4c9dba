import { describe, expect, it } from 'vitest';
import {
  boxHeight,
  diagramLayout,
  keyNeighbours,
  shortTypeName,
  shownColumns,
  type DiagramColumn,
  type DiagramForeignKey,
  type DiagramLayout,
  type DiagramTable,
} from '../src/lib/diagramLayout';
import { svgDocument, xmlEscape, type SvgColors } from '../src/lib/diagramSvg';

const col = (name: string, type = 'integer', flags: Partial<DiagramColumn> = {}): DiagramColumn => ({
  name,
  type,
  notNull: false,
  pk: false,
  fk: false,
  ...flags,
});
const pk = (name: string, type = 'integer') => col(name, type, { pk: true, notNull: true });
const fkc = (name: string, type = 'integer') => col(name, type, { fk: true });
const table = (name: string, columns: DiagramColumn[], rowEstimate: number | null = null): DiagramTable => ({
  name,
  kind: 'r',
  rowEstimate,
  columns,
});
const key = (t: string, c: string, refTable: string, refColumn = 'id', refSchema = 'public'): DiagramForeignKey => ({
  name: `${t}_${c}_fkey`,
  table: t,
  columns: [c],
  refSchema,
  refTable,
  refColumns: [refColumn],
});

const at = (layout: DiagramLayout) => Object.fromEntries(layout.boxes.map((b) => [b.id.replace('\u0000', ':'), [b.x, b.y]]));

const customers = table('customers', [pk('id'), col('name', 'text')], 1200);
const orders = table('orders', [pk('id'), fkc('customer_id')], 5000);
const ordersKey = key('orders', 'customer_id', 'customers');

describe('diagram layout', () => {
  it('puts a referenced table left of the one referencing it and draws the key from left side to right side', () => {
    const layout = diagramLayout('public', [orders, customers], [ordersKey]);
    expect(at(layout)).toEqual({ 'public:customers': [24, 24], 'public:orders': [334, 24] });
    // Leaves orders' left side with a crow's foot, ends at customers' right side with a bar.
    expect(layout.edges.map((e) => e.d)).toEqual(['M 334 87 H 258 V 65 H 244 M 324 87 L 334 82 M 324 87 L 334 92 M 252 60 L 252 70']);
    expect([layout.width, layout.height]).toEqual([578, 126]);
  });

  it.each([
    {
      name: 'a chain takes one column per depth',
      tables: ['c', 'b', 'a'],
      keys: [key('c', 'b_id', 'b'), key('b', 'a_id', 'a')],
      xs: { a: 24, b: 334, c: 644 },
    },
    {
      // b is reached while a is being computed, so a counts as 0 there: b lands at 1, a at 2.
      name: 'a cycle still gets finite depths',
      tables: ['a', 'b'],
      keys: [key('a', 'b_id', 'b'), key('b', 'a_id', 'a')],
      xs: { b: 24, a: 334 },
    },
    {
      name: 'a self-reference does not connect, so the table is isolated',
      tables: ['tree', 'x'],
      keys: [key('tree', 'parent_id', 'tree')],
      xs: { tree: 24, x: 24 },
    },
    {
      name: 'isolated tables follow the layered ones, by name',
      tables: ['zeta', 'orders', 'alpha', 'customers'],
      keys: [ordersKey],
      xs: { customers: 24, orders: 334, alpha: 644, zeta: 644 },
    },
  ])('$name', ({ tables, keys, xs }) => {
    const layout = diagramLayout(
      'public',
      tables.map((t) => table(t, [pk('id'), fkc('a_id'), fkc('b_id'), fkc('customer_id'), fkc('parent_id')])),
      keys,
    );
    expect(Object.fromEntries(layout.boxes.map((b) => [b.name, b.x]))).toEqual(xs);
    expect(layout.edges).toHaveLength(keys.length);
  });

  it('draws a self-reference as a loop on the right side of its box', () => {
    const tree = table('tree', [pk('id'), fkc('parent_id')]);
    const layout = diagramLayout('public', [tree], [key('tree', 'parent_id', 'tree')]);
    // x1 = x2 = 24 + 220; the run goes 14 px out; both markers point right.
    expect(layout.edges[0].d).toBe('M 244 87 H 258 V 65 H 244 M 254 87 L 244 82 M 254 87 L 244 92 M 252 60 L 252 70');
  });

  it('fans out lines leaving the same side', () => {
    const layout = diagramLayout(
      'public',
      [customers, table('orders', [pk('id'), fkc('customer_id')]), table('invoices', [pk('id'), fkc('customer_id')])],
      [key('invoices', 'customer_id', 'customers'), ordersKey],
    );
    expect(layout.edges.map((e) => e.d.split(' ').slice(3, 5).join(' '))).toEqual(['H 258', 'H 266']);
  });

  it('orders a layer to follow the tables it references', () => {
    // b_child references b, a_child references a: the children keep their parents' order.
    const layout = diagramLayout(
      'public',
      ['a', 'b', 'a_child', 'b_child'].map((t) => table(t, [pk('id'), fkc('p')])),
      [key('a_child', 'p', 'b'), key('b_child', 'p', 'a')],
    );
    const second = layout.boxes.filter((b) => b.x === 334).map((b) => b.name);
    expect(second).toEqual(['b_child', 'a_child']);
  });

  it('makes one dashed stub per table of another schema, in a column before the isolated tables', () => {
    const layout = diagramLayout(
      'public',
      [orders, customers, table('lonely', [pk('id')]), table('lines', [pk('id'), fkc('sku'), fkc('order_id')])],
      [
        key('lines', 'order_id', 'orders'),
        key('lines', 'sku', 'products', 'sku', 'catalog'),
        { ...key('orders', 'customer_id', 'products', 'code', 'catalog') },
      ],
    );
    const stubs = layout.boxes.filter((b) => b.stub);
    expect(stubs.map((s) => [s.name, s.rowEstimate, s.columns.map((c) => c.name)])).toEqual([['catalog.products', null, ['sku', 'code']]]);
    // Layers: orders, then lines; the stub column next; then the isolated tables.
    expect(at(layout)).toEqual({
      'public:orders': [24, 24],
      'public:lines': [334, 24],
      'catalog:products': [644, 24],
      'public:customers': [954, 24],
      'public:lonely': [954, 126],
    });
  });

  it('keeps a table literally named "other.orders" apart from the stub of other.orders', () => {
    const local = table('other.orders', [pk('id')]);
    const lines = table('lines', [pk('id'), fkc('local_id'), fkc('remote_id')]);
    const layout = diagramLayout(
      'public',
      [local, lines],
      [key('lines', 'local_id', 'other.orders'), key('lines', 'remote_id', 'orders', 'id', 'other')],
    );
    const labels = layout.boxes.map((b) => [b.label, b.stub]);
    expect(labels).toEqual(
      expect.arrayContaining([
        ['other.orders', false],
        ['other.orders', true],
      ]),
    );
    expect(layout.edges.map((e) => [e.from, e.to])).toEqual([
      ['public\u0000lines', 'public\u0000other.orders'],
      ['public\u0000lines', 'other\u0000orders'],
    ]);
  });

  it('shows key columns first when a table has more than 12, then the others in column order', () => {
    const columns = Array.from({ length: 30 }, (_, i) => (i === 0 ? pk('c0') : i === 20 || i === 25 ? fkc(`c${i}`) : col(`c${i}`)));
    const shown = shownColumns(columns);
    expect(shown.columns.map((c) => `${c.row}:${c.name}`)).toEqual([
      '0:c0',
      '1:c1',
      '2:c2',
      '3:c3',
      '4:c4',
      '5:c5',
      '6:c6',
      '7:c7',
      '8:c8',
      '9:c20',
      '10:c25',
    ]);
    expect(shown.hidden).toBe(19);
    expect(boxHeight(shown.columns.length, shown.hidden)).toBe(30 + 12 * 22);
    expect(shownColumns(columns.slice(0, 12)).hidden).toBe(0);
  });

  it('starts a new column when the next box would end below 1500 px, and gives a tall box a column alone', () => {
    const tall = (name: string, n: number) =>
      table(
        name,
        Array.from({ length: n }, (_, i) => col(`c${i}`)),
      );
    // Each box of 12 columns is 294 high: five fit (24 + 5 × 322 = 1634 would not), the fifth wraps.
    const layout = diagramLayout(
      'public',
      ['a', 'b', 'c', 'd', 'e'].map((n) => tall(n, 12)),
      [],
    );
    expect(layout.boxes.map((b) => [b.x, b.y])).toEqual([
      [24, 24],
      [24, 346],
      [24, 668],
      [24, 990],
      [334, 24],
    ]);
    expect(layout.height).toBe(24 + 4 * 322);
  });

  it('has a minimum size, also with no tables', () => {
    expect(diagramLayout('public', [], [])).toEqual({ boxes: [], edges: [], width: 268, height: 78 });
  });

  it('names the neighbours of a table within its schema', () => {
    const keys = [ordersKey, key('lines', 'order_id', 'orders'), key('orders', 'x', 'far', 'id', 'other'), key('x', 'y', 'z')];
    expect([...keyNeighbours('orders', keys, 'public')].sort()).toEqual(['customers', 'lines', 'orders']);
  });

  it('draws only the given subset and the keys among it', () => {
    const lines = table('lines', [pk('id'), fkc('order_id')]);
    const layout = diagramLayout('public', [orders, lines], [ordersKey, key('lines', 'order_id', 'orders')]);
    expect(layout.boxes.map((b) => b.name)).toEqual(['orders', 'lines']);
    expect(layout.edges.map((e) => e.key.table)).toEqual(['lines']);
  });

  it.each([
    ['timestamp(3) with time zone', 'timestamptz(3)'],
    ['timestamp with time zone', 'timestamptz'],
    ['timestamp(6) without time zone', 'timestamp(6)'],
    ['timestamp without time zone', 'timestamp'],
    ['time with time zone', 'timetz'],
    ['time without time zone', 'time'],
    ['character varying(40)', 'varchar(40)'],
    ['character(2)', 'char(2)'],
    ['bigint', 'int8'],
    ['integer', 'int4'],
    ['integer[]', 'integer[]'],
    ['smallint', 'int2'],
    ['boolean', 'bool'],
    ['double precision', 'float8'],
    ['real', 'float4'],
    ['text', 'text'],
  ])('shortens %s to %s', (type, short) => {
    expect(shortTypeName(type)).toBe(short);
  });
});

const colors: SvgColors = {
  background: '#111',
  panel: '#222',
  line: '#333',
  edge: '#444',
  text: '#eee',
  text2: '#bbb',
  text3: '#888',
  key: '#c0c',
  link: '#0cf',
};

function parseXml(text: string): Document {
  const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
  expect(doc.getElementsByTagName('parsererror')).toHaveLength(0);
  return doc;
}

describe('SVG document', () => {
  it('writes a small schema exactly', () => {
    const layout = diagramLayout('public', [orders, customers], [ordersKey]);
    const mono = 'font-family="\'JetBrains Mono\', ui-monospace, Menlo, Consolas, monospace"';
    const sans = 'font-family="Inter, system-ui, -apple-system, \'Segoe UI\', sans-serif"';
    expect(svgDocument(layout, 'shop.public', colors).split('\n')).toEqual([
      '<svg xmlns="http://www.w3.org/2000/svg" width="578" height="126" viewBox="0 0 578 126">',
      '<title>shop.public</title>',
      '<rect x="0" y="0" width="578" height="126" fill="#111"/>',
      '<path d="M 334 87 H 258 V 65 H 244 M 324 87 L 334 82 M 324 87 L 334 92 M 252 60 L 252 70" fill="none" stroke="#444" stroke-width="1.25"/>',
      '<g transform="translate(24, 24)">',
      '<rect x="0" y="0" width="220" height="74" rx="6" fill="#222" stroke="#333"/>',
      '<line x1="0" y1="30" x2="220" y2="30" stroke="#333"/>',
      `<text x="12" y="19.5" ${sans} font-size="12.5" font-weight="600" fill="#eee">customers</text>`,
      `<text x="208" y="19.5" text-anchor="end" ${sans} font-size="11" fill="#888">~1,200</text>`,
      `<text x="8" y="45" ${sans} font-size="8.5" font-weight="700" fill="#c0c">PK</text>`,
      `<text x="28" y="45" ${mono} font-size="11.5" fill="#eee">id</text>`,
      `<text x="208" y="45" text-anchor="end" ${mono} font-size="10.5" fill="#888">int4</text>`,
      `<text x="28" y="67" ${mono} font-size="11.5" fill="#bbb">name</text>`,
      `<text x="208" y="67" text-anchor="end" ${mono} font-size="10.5" fill="#888">text</text>`,
      '</g>',
      '<g transform="translate(334, 24)">',
      '<rect x="0" y="0" width="220" height="74" rx="6" fill="#222" stroke="#333"/>',
      '<line x1="0" y1="30" x2="220" y2="30" stroke="#333"/>',
      `<text x="12" y="19.5" ${sans} font-size="12.5" font-weight="600" fill="#eee">orders</text>`,
      `<text x="208" y="19.5" text-anchor="end" ${sans} font-size="11" fill="#888">~5,000</text>`,
      `<text x="8" y="45" ${sans} font-size="8.5" font-weight="700" fill="#c0c">PK</text>`,
      `<text x="28" y="45" ${mono} font-size="11.5" fill="#eee">id</text>`,
      `<text x="208" y="45" text-anchor="end" ${mono} font-size="10.5" fill="#888">int4</text>`,
      `<text x="8" y="67" ${sans} font-size="8.5" font-weight="700" fill="#0cf">FK</text>`,
      `<text x="28" y="67" ${mono} font-size="11.5" fill="#eee">customer_id</text>`,
      `<text x="208" y="67" text-anchor="end" ${mono} font-size="10.5" fill="#888">int4</text>`,
      '</g>',
      '</svg>',
    ]);
  });

  it('draws stubs dashed and hidden columns as "+n more"', () => {
    const wide = table('wide', [pk('id'), fkc('remote_id'), ...Array.from({ length: 13 }, (_, i) => col(`c${i}`))]);
    const svg = svgDocument(diagramLayout('public', [wide], [key('wide', 'remote_id', 'far', 'id', 'other')]), 't', colors);
    expect(svg).toContain('stroke="#333" stroke-dasharray="4 3"/>');
    expect(svg).toContain('font-style="italic" fill="#888">+4 more</text>');
    expect(svg).toMatch(/fill="#bbb">other\.far<\/text>/);
    parseXml(svg);
  });

  it.each([
    ['a&b', 'a&amp;b'],
    ['<tag>', '&lt;tag&gt;'],
    ['say "hi"', 'say &quot;hi&quot;'],
    ["it's", "it's"],
    ['tab\tand\nline', 'tab\tand\nline'],
    ['bell\u0007nul\u0000esc\u001b', 'bell\uFFFDnul\uFFFDesc\uFFFD'],
    ['\uFFFF', '\uFFFD'],
  ])('escapes %j', (raw, escaped) => {
    expect(xmlEscape(raw)).toBe(escaped);
  });

  it('stays well-formed XML with markup and control characters in every name', () => {
    const nasty = 'a<b>&"c"\u0001\u001f';
    const t = table(nasty, [pk(`id${nasty}`, `type${nasty}`), fkc('ref')], 3);
    const layout = diagramLayout(nasty, [t], [key(nasty, 'ref', `far${nasty}`, `x${nasty}`, `s${nasty}`)]);
    const doc = parseXml(svgDocument(layout, `db.${nasty}`, colors));
    expect(doc.querySelector('title')?.textContent).toBe('db.a<b>&"c"\uFFFD\uFFFD');
    const texts = [...doc.querySelectorAll('text')].map((n) => n.textContent);
    expect(texts).toContain('a<b>&"c"\uFFFD\uFFFD');
    expect(texts).toContain('sa<b>&"c"\uFFFD\uFFFD.fara<b>&"c"\uFFFD\uFFFD');
    expect(texts).toContain('typea<b>&"c"\uFFFD\uFFFD');
  });
});
