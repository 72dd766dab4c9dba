// The schema diagram as geometry: table boxes in layers (a referenced table stands
// left of the tables that reference it), boxes for tables of other schemas that
// keys point to, and the foreign-key lines between them as SVG path data.

export interface DiagramColumn {
  name: string;
  type: string;
  notNull: boolean;
  pk: boolean;
  fk: boolean;
}

export interface DiagramTable {
  name: string;
  kind: string;
  rowEstimate?: number | null;
  columns: DiagramColumn[];
}

export interface DiagramForeignKey {
  name: string;
  table: string;
  columns: string[];
  refSchema: string;
  refTable: string;
  refColumns: string[];
}

export interface SchemaDiagram {
  tables: DiagramTable[];
  foreignKeys: DiagramForeignKey[];
}

export interface ShownColumn extends DiagramColumn {
  row: number;
}

export interface DiagramBox {
  /**
   * The box's identity: its schema and table. Labels cannot serve, since a table
   * of this schema may be named like another schema's table written "schema.table".
   */
  id: string;
  schema: string;
  table: string;
  /** The table name, or for a stub the schema, a dot and the table. */
  name: string;
  stub: boolean;
  label: string;
  rowEstimate: number | null;
  x: number;
  y: number;
  h: number;
  columns: ShownColumn[];
  hidden: number;
  allColumns: DiagramColumn[];
}

export interface DiagramEdge {
  key: DiagramForeignKey;
  /** Box ids of the referencing and the referenced box. */
  from: string;
  to: string;
  d: string;
}

export interface DiagramLayout {
  boxes: DiagramBox[];
  edges: DiagramEdge[];
  width: number;
  height: number;
}

export const BOX_WIDTH = 220;
export const HEADER_HEIGHT = 30;
export const ROW_HEIGHT = 22;
const MARGIN = 24;
const VERTICAL_GAP = 28;
const COLUMN_GAP = 90;
const COLUMN_STEP = BOX_WIDTH + COLUMN_GAP;
const COLUMN_HEIGHT_LIMIT = 1500;
const SHOWN_COLUMNS_LIMIT = 12;
const MIN_WIDTH = 268;
const MIN_HEIGHT = 78;

const typeAbbreviations: [RegExp, string][] = [
  [/^timestamp\((\d)\) with time zone$/, 'timestamptz($1)'],
  [/^timestamp with time zone$/, 'timestamptz'],
  [/^timestamp\((\d)\) without time zone$/, 'timestamp($1)'],
  [/^timestamp without time zone$/, 'timestamp'],
  [/^time with time zone$/, 'timetz'],
  [/^time without time zone$/, 'time'],
  [/^character varying/, 'varchar'],
  [/^character\b/, 'char'],
  [/^bigint$/, 'int8'],
  [/^integer$/, 'int4'],
  [/^smallint$/, 'int2'],
  [/^boolean$/, 'bool'],
  [/^double precision$/, 'float8'],
  [/^real$/, 'float4'],
];

export function shortTypeName(type: string): string {
  for (const [pattern, replacement] of typeAbbreviations) {
    if (pattern.test(type)) return type.replace(pattern, replacement);
  }
  return type;
}

/** The identity of the box of a table: its schema and its name. */
export function boxId(schema: string, table: string): string {
  return `${schema}\u0000${table}`;
}

/** The table itself, the tables of its schema it references, and those that reference it. */
export function keyNeighbours(table: string, foreignKeys: DiagramForeignKey[], schema: string): Set<string> {
  const out = new Set([table]);
  for (const k of foreignKeys) {
    if (k.refSchema !== schema) continue;
    if (k.table === table) out.add(k.refTable);
    if (k.refTable === table) out.add(k.table);
  }
  return out;
}

/** The keys of the given tables whose target is drawn too, or lies in another schema. */
export function drawnForeignKeys(tables: DiagramTable[], foreignKeys: DiagramForeignKey[], schema: string): DiagramForeignKey[] {
  const names = new Set(tables.map((t) => t.name));
  return foreignKeys.filter((k) => names.has(k.table) && (k.refSchema !== schema || names.has(k.refTable)));
}

export function shownColumns(columns: DiagramColumn[]): { columns: ShownColumn[]; hidden: number } {
  if (columns.length <= SHOWN_COLUMNS_LIMIT) return { columns: columns.map((c, row) => ({ ...c, row })), hidden: 0 };
  const limit = SHOWN_COLUMNS_LIMIT - 1;
  const picked = new Set<number>();
  columns.forEach((c, i) => {
    if (picked.size < limit && (c.pk || c.fk)) picked.add(i);
  });
  columns.forEach((_, i) => {
    if (picked.size < limit) picked.add(i);
  });
  const shown = columns.filter((_, i) => picked.has(i)).map((c, row) => ({ ...c, row }));
  return { columns: shown, hidden: columns.length - limit };
}

export function boxHeight(shown: number, hidden: number): number {
  return HEADER_HEIGHT + (shown + (hidden > 0 ? 1 : 0)) * ROW_HEIGHT;
}

// Made on first use, as the page's other Intl objects are: a diagram is laid out long after the page has started.
let collator: Intl.Collator | null = null;

function depthsOf(ordered: string[], references: Map<string, Set<string>>): Map<string, number> {
  const memo = new Map<string, number>();
  const computing = new Set<string>();
  const depth = (t: string): number => {
    const known = memo.get(t);
    if (known !== undefined) return known;
    if (computing.has(t)) return 0;
    computing.add(t);
    let d = 0;
    for (const r of references.get(t) ?? []) d = Math.max(d, 1 + depth(r));
    computing.delete(t);
    memo.set(t, d);
    return d;
  };
  for (const t of ordered) depth(t);
  return memo;
}

/** Sorts a layer by the mean index of its related tables that have one; a table with none goes last. */
function sortByMean(layer: string[], related: Map<string, Set<string>>, index: Map<string, number>): string[] {
  const keyed = layer.map((t, position) => {
    let sum = 0;
    let count = 0;
    for (const r of related.get(t) ?? []) {
      const i = index.get(r);
      if (i !== undefined) {
        sum += i;
        count += 1;
      }
    }
    return { t, position, mean: count > 0 ? sum / count : Infinity };
  });
  keyed.sort((a, b) => (a.mean === b.mean ? a.position - b.position : a.mean < b.mean ? -1 : 1));
  return keyed.map((k) => k.t);
}

function indexLayers(layers: string[][]): Map<string, number> {
  const index = new Map<string, number>();
  for (const layer of layers) layer.forEach((t, i) => index.set(t, i));
  return index;
}

function reduceCrossings(layers: string[][], references: Map<string, Set<string>>, referencedBy: Map<string, Set<string>>): void {
  for (let pass = 0; pass < 2; pass += 1) {
    for (let i = 1; i < layers.length; i += 1) {
      layers[i] = sortByMean(layers[i], references, indexLayers(layers.slice(0, i)));
    }
    for (let i = layers.length - 2; i >= 0; i -= 1) {
      layers[i] = sortByMean(layers[i], referencedBy, indexLayers(layers.slice(i + 1)));
    }
  }
}

interface Placement {
  schema: string;
  table: string;
  name: string;
  stub: boolean;
  rowEstimate: number | null;
  columns: DiagramColumn[];
  showAll: boolean;
}

export function diagramLayout(schema: string, tables: DiagramTable[], foreignKeys: DiagramForeignKey[]): DiagramLayout {
  const keys = drawnForeignKeys(tables, foreignKeys, schema);
  const byName = new Map(tables.map((t) => [t.name, t]));
  const references = new Map<string, Set<string>>();
  const referencedBy = new Map<string, Set<string>>();
  for (const k of keys) {
    if (k.refSchema !== schema || k.refTable === k.table) continue;
    if (!references.has(k.table)) references.set(k.table, new Set());
    references.get(k.table)?.add(k.refTable);
    if (!referencedBy.has(k.refTable)) referencedBy.set(k.refTable, new Set());
    referencedBy.get(k.refTable)?.add(k.table);
  }

  const names = tables.map((t) => t.name);
  collator ??= new Intl.Collator();
  const connected = names.filter((n) => references.has(n) || referencedBy.has(n)).sort(collator.compare);
  const isolated = names.filter((n) => !references.has(n) && !referencedBy.has(n)).sort(collator.compare);
  const depths = depthsOf(connected, references);
  const layers: string[][] = [];
  for (const t of connected) {
    const d = depths.get(t) ?? 0;
    while (layers.length <= d) layers.push([]);
    layers[d].push(t);
  }
  reduceCrossings(layers, references, referencedBy);

  const stubs = new Map<string, Placement>();
  for (const k of keys) {
    if (k.refSchema === schema) continue;
    const id = boxId(k.refSchema, k.refTable);
    let stub = stubs.get(id);
    if (!stub) {
      stub = {
        schema: k.refSchema,
        table: k.refTable,
        name: `${k.refSchema}.${k.refTable}`,
        stub: true,
        rowEstimate: null,
        columns: [],
        showAll: true,
      };
      stubs.set(id, stub);
    }
    for (const c of k.refColumns) {
      if (!stub.columns.some((x) => x.name === c)) stub.columns.push({ name: c, type: '', notNull: true, pk: true, fk: false });
    }
  }

  const boxes: DiagramBox[] = [];
  let nextX = MARGIN;
  let height = 0;
  const tableOf = (name: string): Placement => {
    const t = byName.get(name) as DiagramTable;
    return { schema, table: t.name, name: t.name, stub: false, rowEstimate: t.rowEstimate ?? null, columns: t.columns, showAll: false };
  };
  const place = (list: Placement[], wrap: boolean) => {
    if (list.length === 0) return;
    let x = nextX;
    let y = MARGIN;
    for (const p of list) {
      const shown = p.showAll ? { columns: p.columns.map((c, row) => ({ ...c, row })), hidden: 0 } : shownColumns(p.columns);
      const h = boxHeight(shown.columns.length, shown.hidden);
      // A box taller than the limit still gets a column of its own, never an empty one before it.
      if (wrap && y > MARGIN && y + h > COLUMN_HEIGHT_LIMIT) {
        x += COLUMN_STEP;
        y = MARGIN;
      }
      boxes.push({
        id: boxId(p.schema, p.table),
        schema: p.schema,
        table: p.table,
        name: p.name,
        stub: p.stub,
        label: p.name,
        rowEstimate: p.rowEstimate,
        x,
        y,
        h,
        columns: shown.columns,
        hidden: shown.hidden,
        allColumns: p.columns,
      });
      y += h + VERTICAL_GAP;
      height = Math.max(height, y);
    }
    nextX = x + COLUMN_STEP;
  };
  for (const layer of layers) place(layer.map(tableOf), true);
  place([...stubs.values()], false);
  place(isolated.map(tableOf), true);

  const boxById = new Map(boxes.map((b) => [b.id, b]));
  const channels = new Map<number, number>();
  const channel = (x: number) => {
    const count = channels.get(x) ?? 0;
    channels.set(x, count + 1);
    return 14 + (count % 8) * 8;
  };
  const anchor = (box: DiagramBox, column: string | undefined) => {
    const c = box.columns.find((s) => s.name === column);
    return c ? box.y + HEADER_HEIGHT + c.row * ROW_HEIGHT + 11 : box.y + 15;
  };
  const edges: DiagramEdge[] = [];
  for (const k of keys) {
    const from = boxId(schema, k.table);
    const to = boxId(k.refSchema, k.refTable);
    const f = boxById.get(from);
    const t = boxById.get(to);
    if (!f || !t) continue;
    const y1 = anchor(f, k.columns[0]);
    const y2 = anchor(t, k.refColumns[0]);
    let x1: number;
    let x2: number;
    let many: number;
    let one: number;
    let xm: number;
    if (t.x + BOX_WIDTH <= f.x) {
      x1 = f.x;
      x2 = t.x + BOX_WIDTH;
      many = -1;
      one = 1;
      xm = x2 + channel(x2);
    } else if (f.x + BOX_WIDTH <= t.x) {
      x1 = f.x + BOX_WIDTH;
      x2 = t.x;
      many = 1;
      one = -1;
      xm = x1 + channel(x1);
    } else {
      x1 = f.x + BOX_WIDTH;
      x2 = t.x + BOX_WIDTH;
      many = 1;
      one = 1;
      xm = x1 + channel(x1);
    }
    const d = [
      'M',
      x1,
      y1,
      'H',
      xm,
      'V',
      y2,
      'H',
      x2,
      'M',
      x1 + 10 * many,
      y1,
      'L',
      x1,
      y1 - 5,
      'M',
      x1 + 10 * many,
      y1,
      'L',
      x1,
      y1 + 5,
      'M',
      x2 + 8 * one,
      y2 - 5,
      'L',
      x2 + 8 * one,
      y2 + 5,
    ].join(' ');
    edges.push({ key: k, from, to, d });
  }

  return {
    boxes,
    edges,
    width: Math.max(MIN_WIDTH, nextX - COLUMN_GAP + MARGIN),
    height: Math.max(MIN_HEIGHT, height),
  };
}
