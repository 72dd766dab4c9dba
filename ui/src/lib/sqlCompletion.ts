// What the SQL editor suggests at the cursor. It never parses SQL: a few scans of
// the editor text decide between a Cypher body, a pgvector operator or operator
// class, the members after "name.", and the general list. It knows only what the
// page already holds (loaded schemas, the graph catalog) and the columns of tables
// the statement names, which the caller fetches once per table.

import { cypherBlockAt, cypherContext, cypherSuggestions, type CypherCompletion } from './cypher';
import { quoteIdent } from './sqlIdent';
import type { GraphCatalog, SchemaObjects } from './types';

export type SuggestionKind = 'Field' | 'Struct' | 'Interface' | 'Function' | 'Module' | 'Keyword' | 'Operator' | 'TypeParameter' | 'Class';

export interface Suggestion {
  label: string;
  /** Shown beside the label (the operators' names). */
  description?: string;
  kind: SuggestionKind;
  insertText: string;
  detail?: string;
  documentation?: string;
  filterText?: string;
  sortText?: string;
  /** How many characters before the word the replaced range starts (the "<" of an operator). */
  backBy?: number;
}

export interface TableColumn {
  name: string;
  typeName: string;
  comment: string | null;
}

export interface LoadedSchema {
  name: string;
  objects: SchemaObjects;
}

/** What the editor's console can offer: nothing of it exists without a live session. */
export interface CompletionData {
  schemas: SchemaIndex;
  catalog: GraphCatalog | null;
  columns: (schema: string, table: string) => Promise<TableColumn[]>;
  propertyKeys: (graph: string, label: string, edge: boolean) => Promise<string[]>;
}

export interface CompletionRequest {
  /** The whole editor text. */
  text: string;
  /** The cursor's offset in the text. */
  offset: number;
  /** The cursor's line from its start to the start of the word at the cursor. */
  linePrefix: string;
  trigger: string | null;
}

// ---- Fixed lists ----

export const sqlKeywords: readonly string[] = (
  'SELECT FROM WHERE AND OR NOT NULL IS IN LIKE ILIKE BETWEEN EXISTS JOIN LEFT RIGHT INNER FULL OUTER CROSS LATERAL ON ' +
  'USING GROUP BY ORDER ASC DESC NULLS FIRST LAST HAVING LIMIT OFFSET DISTINCT AS WITH RECURSIVE UNION ALL EXCEPT ' +
  'INTERSECT CASE WHEN THEN ELSE END INSERT INTO VALUES DEFAULT RETURNING UPDATE SET DELETE TRUNCATE BEGIN COMMIT ' +
  'ROLLBACK SAVEPOINT CREATE TABLE VIEW MATERIALIZED INDEX UNIQUE PRIMARY KEY FOREIGN REFERENCES CHECK CONSTRAINT ' +
  'ALTER ADD COLUMN DROP RENAME TO CASCADE RESTRICT IF FUNCTION PROCEDURE RETURNS LANGUAGE TRIGGER SCHEMA SEQUENCE ' +
  'TYPE ENUM EXPLAIN ANALYZE VERBOSE BUFFERS VACUUM GRANT REVOKE COMMENT FILTER OVER PARTITION WINDOW COALESCE NULLIF ' +
  'CAST INTERVAL TRUE FALSE CONFLICT DO NOTHING GRAPH_TABLE MATCH COLUMNS PROPERTY GRAPH'
).split(' ');

export const commonFunctions: readonly string[] = (
  'count sum avg min max now current_date current_timestamp date_trunc extract to_char to_date coalesce nullif ' +
  'greatest least length lower upper trim substring replace concat string_agg array_agg json_agg jsonb_agg ' +
  'json_build_object jsonb_build_object jsonb_set jsonb_extract_path_text row_number rank dense_rank lag lead ' +
  'generate_series round floor ceil abs random gen_random_uuid pg_size_pretty pg_total_relation_size age split_part ' +
  'regexp_replace unnest'
).split(' ');

export const vectorOperators: readonly { op: string; name: string; note: string }[] = [
  { op: '<->', name: 'L2 distance', note: 'Euclidean distance; vector, halfvec, sparsevec' },
  { op: '<#>', name: 'negative inner product', note: 'multiplied by -1 so ORDER BY ASC works; vector, halfvec, sparsevec' },
  { op: '<=>', name: 'cosine distance', note: '1 - cosine similarity; vector, halfvec, sparsevec' },
  { op: '<+>', name: 'L1 distance', note: 'taxicab distance; vector, halfvec, sparsevec' },
  { op: '<~>', name: 'Hamming distance', note: 'bits that differ; bit' },
  { op: '<%>', name: 'Jaccard distance', note: 'bit' },
];

export const vectorFunctions: readonly [string, string][] = [
  ['l2_distance', '(a, b) → double precision'],
  ['cosine_distance', '(a, b) → double precision'],
  ['inner_product', '(a, b) → double precision'],
  ['l1_distance', '(a, b) → double precision'],
  ['hamming_distance', '(a bit, b bit) → double precision'],
  ['jaccard_distance', '(a bit, b bit) → double precision'],
  ['vector_dims', '(v) → integer'],
  ['vector_norm', '(v) → double precision'],
  ['l2_normalize', '(v) → same type'],
  ['binary_quantize', '(v) → bit'],
  ['subvector', '(v, start, length) → same type'],
];

const BOTH = ['hnsw', 'ivfflat'];
const HNSW = ['hnsw'];
export const vectorOperatorClasses: readonly { name: string; type: string; note: string; methods: string[] }[] = [
  { name: 'vector_l2_ops', type: 'vector', note: 'L2 distance (<->)', methods: BOTH },
  { name: 'vector_ip_ops', type: 'vector', note: 'inner product (<#>)', methods: BOTH },
  { name: 'vector_cosine_ops', type: 'vector', note: 'cosine distance (<=>)', methods: BOTH },
  { name: 'vector_l1_ops', type: 'vector', note: 'L1 distance (<+>)', methods: HNSW },
  { name: 'halfvec_l2_ops', type: 'halfvec', note: 'L2 distance (<->)', methods: BOTH },
  { name: 'halfvec_ip_ops', type: 'halfvec', note: 'inner product (<#>)', methods: BOTH },
  { name: 'halfvec_cosine_ops', type: 'halfvec', note: 'cosine distance (<=>)', methods: BOTH },
  { name: 'halfvec_l1_ops', type: 'halfvec', note: 'L1 distance (<+>)', methods: HNSW },
  { name: 'sparsevec_l2_ops', type: 'sparsevec', note: 'L2 distance (<->)', methods: HNSW },
  { name: 'sparsevec_ip_ops', type: 'sparsevec', note: 'inner product (<#>)', methods: HNSW },
  { name: 'sparsevec_cosine_ops', type: 'sparsevec', note: 'cosine distance (<=>)', methods: HNSW },
  { name: 'sparsevec_l1_ops', type: 'sparsevec', note: 'L1 distance (<+>)', methods: HNSW },
  { name: 'bit_hamming_ops', type: 'bit', note: 'Hamming distance (<~>)', methods: BOTH },
  { name: 'bit_jaccard_ops', type: 'bit', note: 'Jaccard distance (<%>)', methods: BOTH },
];

// ---- Names ----

const NAME = String.raw`(?:"(?:[^"]|"")+"|[\p{L}_][\p{L}\p{N}_$]*)`;
const QUALIFIED = String.raw`${NAME}(?:\s*\.\s*${NAME})?`;

// The patterns over names are compiled on first use, not as the page starts: their Unicode letter classes,
// case-insensitive in two of them, take the engine milliseconds to build, and the page asks for no completion
// before an editor is open.
interface NamePatterns {
  tableReference: RegExp;
  afterDot: RegExp;
  indexColumn: RegExp;
  indexTable: RegExp;
}
let namePatterns: NamePatterns | null = null;
function patterns(): NamePatterns {
  namePatterns ??= {
    tableReference: new RegExp(String.raw`\b(?:from|join|update|into)\s+(${QUALIFIED})(?:\s+(?:as\s+)?(${NAME}))?`, 'giu'),
    afterDot: new RegExp(String.raw`(${NAME})\s*\.\s*$`, 'u'),
    indexColumn: new RegExp(String.raw`\busing\s+(hnsw|ivfflat)\s*\(\s*(${NAME})\s+[\p{L}\p{N}_]*$`, 'iu'),
    indexTable: new RegExp(String.raw`\bon\s+(?:only\s+)?(${QUALIFIED})\s*$`, 'iu'),
  };
  return namePatterns;
}

/** A typed name as the server reads it: quotes removed, or folded to lower case. */
export function normalizeName(name: string): string {
  return name.startsWith('"') && name.endsWith('"') && name.length >= 2 ? name.slice(1, -1).replace(/""/g, '"') : name.toLowerCase();
}

/** Splits "schema.table" at the dot outside quotes and normalises each part. */
function splitQualified(text: string): { schema: string | null; table: string } {
  const m = new RegExp(String.raw`^(${NAME})(?:\s*\.\s*(${NAME}))?$`, 'u').exec(text.trim());
  if (!m) return { schema: null, table: normalizeName(text.trim()) };
  return m[2] === undefined ? { schema: null, table: normalizeName(m[1]) } : { schema: normalizeName(m[1]), table: normalizeName(m[2]) };
}

// ---- Loaded schemas, indexed once per snapshot ----

export interface SchemaIndex {
  list: LoadedSchema[];
  byName: Map<string, LoadedSchema>;
  /** For each relation name, the schemas that hold one, in load order. */
  relations: Map<string, string[]>;
  /** The general list after the columns, built on first use (it differs with pgvector). */
  general: { vector: boolean; items: Suggestion[] } | null;
}

export function indexSchemas(list: LoadedSchema[]): SchemaIndex {
  const relations = new Map<string, string[]>();
  for (const s of list) {
    for (const group of [s.objects.tables, s.objects.views, s.objects.materializedViews]) {
      for (const r of group) {
        const holders = relations.get(r.name);
        if (!holders) relations.set(r.name, [s.name]);
        else if (holders[holders.length - 1] !== s.name) holders.push(s.name);
      }
    }
  }
  return { list, byName: new Map(list.map((s) => [s.name, s])), relations, general: null };
}

/** The schema of a relation: as written, else "public" when it holds one, else the first loaded schema that does. */
function resolveSchema(index: SchemaIndex, schema: string | null, table: string): string | null {
  if (schema !== null) return schema;
  const holders = index.relations.get(table);
  if (!holders) return null;
  return holders.includes('public') ? 'public' : holders[0];
}

// ---- Table references ----

export interface TableReference {
  schema: string | null;
  table: string;
  alias: string | null;
}

const NOT_ALIASES = new Set(
  'where join on left right inner outer full cross group order limit set values using natural lateral select returning as'.split(' '),
);

export function tableReferences(text: string): TableReference[] {
  const out: TableReference[] = [];
  for (const m of text.matchAll(patterns().tableReference)) {
    const { schema, table } = splitQualified(m[1]);
    let alias = m[2] === undefined ? null : normalizeName(m[2]);
    if (alias !== null && !m[2].startsWith('"') && NOT_ALIASES.has(alias)) alias = null;
    out.push({ schema, table, alias });
  }
  return out;
}

// ---- Rules ----

const VECTOR_OPERATOR_PREFIX = /<[-=#+~%]?$/;
const CREATE_INDEX = /\bcreate\s+(?:unique\s+)?index\b/i;

const cypherKinds: Record<CypherCompletion['kind'], SuggestionKind> = {
  keyword: 'Keyword',
  function: 'Function',
  vertexLabel: 'Class',
  edgeLabel: 'Interface',
  property: 'Field',
};

async function cypherRule(request: CompletionRequest, data: CompletionData | null): Promise<Suggestion[] | null> {
  const block = cypherBlockAt(request.text, request.offset);
  if (!block) return null;
  const place = cypherContext(request.text.slice(block.start, request.offset));
  if (request.trigger !== null && place.kind === 'general') return [];
  const graph = data?.catalog?.graphs.find((g) => g.name === block.graph) ?? null;
  let keys: string[] = [];
  if (place.kind === 'property' && place.label !== null && graph && data) {
    keys = await data.propertyKeys(graph.name, place.label, place.edge);
  }
  return cypherSuggestions(place, graph, keys).map((c) => ({
    label: c.label,
    kind: cypherKinds[c.kind],
    insertText: c.insertText,
    detail: c.detail,
    sortText: c.sortText,
  }));
}

function operatorRule(request: CompletionRequest, data: CompletionData | null): Suggestion[] | null {
  const m = VECTOR_OPERATOR_PREFIX.exec(request.linePrefix);
  if (!m || !data?.catalog?.vector) return null;
  return vectorOperators.map((o, i) => ({
    label: o.op,
    description: o.name,
    kind: 'Operator',
    insertText: o.op,
    filterText: o.op,
    detail: o.name,
    documentation: o.note,
    sortText: `0${i}`,
    backBy: m[0].length,
  }));
}

async function operatorClassRule(request: CompletionRequest, data: CompletionData | null): Promise<Suggestion[] | null> {
  if (!data) return null;
  const window = request.text.slice(Math.max(0, request.offset - 1000), request.offset);
  const column = patterns().indexColumn.exec(window);
  if (!column) return null;
  const before = window.slice(0, column.index);
  const on = patterns().indexTable.exec(before);
  if (!on) return null;
  if (!CREATE_INDEX.test(before.slice(before.lastIndexOf(';') + 1))) return null;
  const method = column[1].toLowerCase();
  const { schema, table } = splitQualified(on[1]);
  const resolved = resolveSchema(data.schemas, schema, table);
  let type: string | null = null;
  if (resolved !== null) {
    const wanted = normalizeName(column[2]);
    const found = (await data.columns(resolved, table)).find((c) => c.name === wanted);
    if (found) type = found.typeName.split('(')[0].trim().toLowerCase();
  }
  const forMethod = vectorOperatorClasses.filter((c) => c.methods.includes(method));
  const forType = forMethod.filter((c) => c.type === type);
  return (forType.length > 0 ? forType : forMethod).map((c, i) => ({
    label: c.name,
    kind: 'TypeParameter',
    insertText: c.name,
    detail: c.note,
    sortText: String(i).padStart(2, '0'),
  }));
}

async function afterDotRule(request: CompletionRequest, data: CompletionData | null): Promise<Suggestion[] | null> {
  const m = patterns().afterDot.exec(request.linePrefix);
  if (!m) return null;
  // Keywords never follow "name.": without a session there is nothing to offer here.
  if (!data) return [];
  const name = normalizeName(m[1]);
  const schema = data.schemas.byName.get(name);
  if (schema) {
    const o = schema.objects;
    return [
      ...[...o.tables, ...o.views, ...o.materializedViews].map((r) => ({
        label: r.name,
        kind: (r.kind === 'r' || r.kind === 'p' ? 'Struct' : 'Interface') as SuggestionKind,
        insertText: quoteIdent(r.name),
        detail: r.kind === 'v' ? 'view' : 'table',
      })),
      ...o.functions.map((f) => ({
        label: `${f.name}(${f.args})`,
        kind: 'Function' as SuggestionKind,
        insertText: `${quoteIdent(f.name)}(`,
        detail: f.returns ?? undefined,
      })),
    ];
  }
  const refs = tableReferences(request.text);
  const ref = refs.find((r) => r.alias === name) ?? refs.find((r) => r.table === name) ?? { schema: null, table: name, alias: null };
  const resolved = resolveSchema(data.schemas, ref.schema, ref.table);
  if (resolved === null) return [];
  return (await data.columns(resolved, ref.table)).map((c) => ({
    label: c.name,
    kind: 'Field',
    insertText: quoteIdent(c.name),
    detail: c.typeName,
    documentation: c.comment ?? undefined,
  }));
}

function catalogEntries(index: SchemaIndex): Suggestion[] {
  const relations: Suggestion[] = [];
  const functions: Suggestion[] = [];
  const schemas: Suggestion[] = [];
  const relationKinds: [keyof SchemaObjects, string][] = [
    ['tables', 'table'],
    ['views', 'view'],
    ['materializedViews', 'materialized view'],
  ];
  for (const s of index.list) {
    const prefix = s.name === 'public' ? '' : `${quoteIdent(s.name)}.`;
    for (const [group, word] of relationKinds) {
      for (const r of s.objects[group] as { name: string }[]) {
        relations.push({
          label: prefix + r.name,
          kind: group === 'views' ? 'Interface' : 'Struct',
          insertText: prefix + quoteIdent(r.name),
          detail: `${s.name} · ${word}`,
          sortText: `1${r.name}`,
        });
      }
    }
    for (const f of s.objects.functions) {
      functions.push({
        label: prefix + f.name,
        kind: 'Function',
        insertText: `${prefix}${quoteIdent(f.name)}(`,
        detail: `(${f.args})${f.returns ? ` → ${f.returns}` : ''}`,
        sortText: `3${f.name}`,
      });
    }
    schemas.push({ label: s.name, kind: 'Module', insertText: quoteIdent(s.name), detail: 'schema', sortText: `4${s.name}` });
  }
  return [...relations, ...functions, ...schemas];
}

const keywordEntries: Suggestion[] = sqlKeywords.map((k) => ({ label: k, kind: 'Keyword', insertText: k, sortText: `5${k}` }));
const vectorFunctionEntries: Suggestion[] = vectorFunctions.map(([name, signature]) => ({
  label: name,
  kind: 'Function',
  insertText: `${name}(`,
  detail: signature,
  sortText: `6${name}`,
}));
const commonFunctionEntries: Suggestion[] = commonFunctions.map((f) => ({
  label: f,
  kind: 'Function',
  insertText: `${f}(`,
  sortText: `6${f}`,
}));
const noSessionTail: Suggestion[] = [...keywordEntries, ...commonFunctionEntries];

/** Everything of the general list after the columns; the same for every request on one snapshot. */
function generalTail(data: CompletionData | null): Suggestion[] {
  if (!data) return noSessionTail;
  const vector = !!data.catalog?.vector;
  const cached = data.schemas.general;
  if (cached && cached.vector === vector) return cached.items;
  const items = [...catalogEntries(data.schemas), ...keywordEntries, ...(vector ? vectorFunctionEntries : []), ...commonFunctionEntries];
  data.schemas.general = { vector, items };
  return items;
}

async function generalList(request: CompletionRequest, data: CompletionData | null): Promise<Suggestion[]> {
  const tail = generalTail(data);
  if (!data) return tail;
  const seen = new Set<string>();
  const refs = tableReferences(request.text);
  const lists = await Promise.all(
    refs.map(async (ref) => {
      const schema = resolveSchema(data.schemas, ref.schema, ref.table);
      return schema === null ? [] : (await data.columns(schema, ref.table)).map((c) => ({ c, table: ref.table }));
    }),
  );
  const columns: Suggestion[] = [];
  for (const { c, table } of lists.flat()) {
    if (seen.has(c.name)) continue;
    seen.add(c.name);
    columns.push({
      label: c.name,
      kind: 'Field',
      insertText: quoteIdent(c.name),
      detail: `${table} · ${c.typeName}`,
      sortText: `0${c.name}`,
    });
  }
  return columns.length === 0 ? tail : columns.concat(tail);
}

/** The suggestions for one request; `data` is null when the console has no live session. */
export async function completeSql(request: CompletionRequest, data: CompletionData | null): Promise<Suggestion[]> {
  const cypher = await cypherRule(request, data);
  if (cypher) return cypher;
  const operators = operatorRule(request, data);
  if (operators) return operators;
  const classes = await operatorClassRule(request, data);
  if (classes) return classes;
  if (request.trigger === ':' || request.trigger === '<') return [];
  const members = await afterDotRule(request, data);
  if (members) return members;
  return generalList(request, data);
}
