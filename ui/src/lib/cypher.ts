// Cypher inside cypher() calls of Apache AGE: name and string quoting, console
// scripts, finding the bodies in SQL text, completion contexts and suggestions,
// and the read-only highlighter.

import type { SqlPiece } from './highlightSql';
import type { GraphInfo } from './types';

export const cypherKeywords: readonly string[] = (
  'ALL ANALYZE AND ANY AS ASC ASCENDING BY CALL CASE COALESCE CONTAINS COUNT CREATE DELETE DESC DESCENDING DETACH ' +
  'DISTINCT ELSE END ENDS EXISTS EXPLAIN FALSE IN IS LIMIT MATCH MERGE NONE NOT NULL ON OPERATOR OPTIONAL OR ORDER ' +
  'REDUCE REMOVE RETURN SET SINGLE SKIP STARTS THEN TRUE UNION UNWIND VERBOSE WHEN WHERE WITH XOR YIELD'
).split(' ');

export const cypherTwoWordKeywords: readonly string[] = ['OPTIONAL MATCH', 'ORDER BY', 'DETACH DELETE'];

export const cypherFunctions: readonly string[] = (
  'id start_id end_id properties labels label type head last size keys nodes relationships range startNode endNode ' +
  'length toBoolean toFloat toInteger toString toStringList toLower toUpper trim ltrim rtrim left right substring split ' +
  'replace reverse abs ceil floor round sign sqrt exp log log10 sin cos tan cot asin acos atan atan2 degrees radians pi ' +
  'e rand timestamp isEmpty avg sum min max count collect stDev stDevP percentileCont percentileDisc coalesce exists'
).split(' ');

const KEYWORD_SET = new Set(cypherKeywords);
const isKeyword = (word: string) => KEYWORD_SET.has(word.toUpperCase());

const PLAIN_NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;

export function quoteCypherName(name: string): string {
  return PLAIN_NAME.test(name) ? name : `\`${name.replace(/`/g, '``')}\``;
}

export function quoteCypherString(text: string): string {
  return `'${text.replace(/'/g, "''")}'`;
}

export function cypherDollarTag(body: string): string {
  if (!body.includes('$$')) return '$$';
  if (!body.includes('$cypher$')) return '$cypher$';
  for (let n = 1; ; n += 1) {
    const tag = `$cypher${n}$`;
    if (!body.includes(tag)) return tag;
  }
}

export function cypherSelect(graph: string, body: string, columns: string[]): string {
  const tag = cypherDollarTag(body);
  const cols = columns.map((c) => `${c} agtype`).join(', ');
  return `SELECT * FROM cypher(${quoteCypherString(graph)}, ${tag} ${body} ${tag}) AS (${cols});`;
}

function ageScript(graph: string, body: string, columns: string[]): string {
  return [
    "-- Run the whole script once (Ctrl+Shift+Enter): LOAD and SET apply to this console's session,",
    '-- then Ctrl+Enter runs the query alone.',
    "LOAD 'age';",
    'SET search_path = ag_catalog, "$user", public;',
    '',
    cypherSelect(graph, body, columns),
    '',
  ].join('\n');
}

export function graphQueryScript(graph: string): string {
  return ageScript(graph, 'MATCH (n) RETURN n LIMIT 25', ['n']);
}

export function labelQueryScript(graph: string, label: string, kind: 'v' | 'e'): string {
  const name = quoteCypherName(label);
  return kind === 'v'
    ? ageScript(graph, `MATCH (n:${name}) RETURN n LIMIT 25`, ['n'])
    : ageScript(graph, `MATCH (a)-[e:${name}]->(b) RETURN a, e, b LIMIT 25`, ['a', 'e', 'b']);
}

function pgqName(name: string): string {
  return /^[a-z_][a-z0-9_]*$/.test(name) ? name : `"${name.replace(/"/g, '""')}"`;
}

export function propertyGraphQueryScript(schema: string, name: string): string {
  return [
    "-- SQL/PGQ: name the columns to return from the graph's vertices and edges.",
    'SELECT *',
    `FROM GRAPH_TABLE (${pgqName(schema)}.${pgqName(name)}`,
    '  MATCH (a)-[e]->(b)',
    '  COLUMNS (a.id AS from_id, b.id AS to_id)',
    ');',
    '',
  ].join('\n');
}

// ---- Bodies of cypher() calls ----

export interface CypherBlock {
  graph: string;
  start: number;
  end: number;
  closed: boolean;
}

const CYPHER_CALL = /\bcypher\s*\(\s*(?:'((?:''|[^'])*)'|"([^"]*)")\s*,\s*(\$[A-Za-z_]*\$)/gi;

export function findCypherBlocks(sql: string): CypherBlock[] {
  const blocks: CypherBlock[] = [];
  CYPHER_CALL.lastIndex = 0;
  let m: RegExpExecArray | null;
  while ((m = CYPHER_CALL.exec(sql))) {
    const graph = m[1] !== undefined ? m[1].replace(/''/g, "'") : m[2];
    const tag = m[3];
    const start = m.index + m[0].length;
    const close = sql.indexOf(tag, start);
    if (close < 0) {
      blocks.push({ graph, start, end: sql.length, closed: false });
      break;
    }
    blocks.push({ graph, start, end: close, closed: true });
    CYPHER_CALL.lastIndex = close + tag.length;
  }
  return blocks;
}

export function cypherBlockAt(sql: string, offset: number): CypherBlock | null {
  return findCypherBlocks(sql).find((b) => b.start <= offset && offset <= b.end) ?? null;
}

// ---- Completion ----

export type CypherContext =
  { kind: 'vertexLabel' } | { kind: 'edgeLabel' } | { kind: 'property'; label: string | null; edge: boolean } | { kind: 'general' };

export interface CypherCompletion {
  label: string;
  insertText: string;
  kind: 'vertexLabel' | 'edgeLabel' | 'property' | 'keyword' | 'function';
  detail?: string;
  sortText: string;
}

const LABEL_AT_END = /([([])\s*[A-Za-z_][A-Za-z0-9_]*\s*:\s*[A-Za-z_]*$|([([])\s*:\s*[A-Za-z_]*$/;
const KEY_BEING_TYPED = /(?:^|,)\s*[A-Za-z0-9_'"`]*$/;
const PATTERN_BEFORE_BRACE = /([([])\s*(?:[A-Za-z_][A-Za-z0-9_]*)?\s*:\s*(`(?:[^`]|``)*`|[A-Za-z_][A-Za-z0-9_]*)\s*$/;
const MEMBER_AT_END = /([A-Za-z_][A-Za-z0-9_]*)\.[A-Za-z0-9_]*$/;

function unquoteLabel(label: string): string {
  return label.startsWith('`') ? label.slice(1, -1).replace(/``/g, '`') : label;
}

export function cypherContext(text: string): CypherContext {
  const label = LABEL_AT_END.exec(text);
  if (label) return { kind: (label[1] ?? label[2]) === '(' ? 'vertexLabel' : 'edgeLabel' };

  const brace = text.lastIndexOf('{');
  if (brace >= 0 && !text.slice(brace).includes('}') && KEY_BEING_TYPED.test(text.slice(brace + 1))) {
    const pattern = PATTERN_BEFORE_BRACE.exec(text.slice(0, brace));
    if (pattern) return { kind: 'property', label: unquoteLabel(pattern[2]), edge: pattern[1] === '[' };
  }

  const memberMatch = MEMBER_AT_END.exec(text);
  if (memberMatch) {
    const variable = memberMatch[1].replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    const binding = new RegExp(`([([])\\s*${variable}\\s*:\\s*(\`(?:[^\`]|\`\`)*\`|[A-Za-z_][A-Za-z0-9_]*)`).exec(text);
    if (binding) return { kind: 'property', label: unquoteLabel(binding[2]), edge: binding[1] === '[' };
    return { kind: 'property', label: null, edge: false };
  }
  return { kind: 'general' };
}

export function cypherSuggestions(context: CypherContext, graph: GraphInfo | null, keys: string[]): CypherCompletion[] {
  if (context.kind === 'vertexLabel' || context.kind === 'edgeLabel') {
    if (!graph) return [];
    const kind = context.kind === 'vertexLabel' ? 'v' : 'e';
    return graph.labels
      .filter((l) => l.kind === kind)
      .map((l) => ({
        label: l.name,
        insertText: quoteCypherName(l.name),
        kind: context.kind,
        detail: `${graph.name} · ${kind === 'v' ? 'vertex' : 'edge'} label`,
        sortText: `0${l.name}`,
      }));
  }
  if (context.kind === 'property') {
    return keys.map((k) => ({
      label: k,
      insertText: quoteCypherName(k),
      kind: 'property' as const,
      detail: context.label !== null ? `${context.label} property` : 'property',
      sortText: `0${k}`,
    }));
  }
  return [
    ...[...cypherKeywords, ...cypherTwoWordKeywords].map((k) => ({
      label: k,
      insertText: k,
      kind: 'keyword' as const,
      sortText: `1${k}`,
    })),
    ...cypherFunctions.map((f) => ({ label: f, insertText: `${f}(`, kind: 'function' as const, sortText: `2${f}` })),
  ];
}

// ---- Highlighting ----

const CY_COMMENT = /\/\/[^\n]*|\/\*[\s\S]*?(?:\*\/|$)/y;
const CY_STRING = /'(?:\\[\s\S]|[^'\\])*(?:'|$)|"(?:\\[\s\S]|[^"\\])*(?:"|$)/y;
const CY_BACKTICK = /`(?:[^`]|``)*(?:`|$)/y;
const CY_PARAM = /\$[A-Za-z_][A-Za-z0-9_]*/y;
const CY_NUMBER = /\b\d+(?:\.\d+)?(?:[eE][+-]?\d+)?\b/y;
const CY_LABEL = /(:\s*)([A-Za-z_][A-Za-z0-9_]*)/y;
const CY_NAME = /([A-Za-z_][A-Za-z0-9_]*)(\s*\()?/y;

function sticky(re: RegExp, text: string, pos: number): RegExpExecArray | null {
  re.lastIndex = pos;
  return re.exec(text);
}

/** Splits a Cypher text into highlighted pieces in the classes of the SQL highlighter. */
export function tokenizeCypher(text: string): SqlPiece[] {
  const pieces: SqlPiece[] = [];
  let plain = '';
  const push = (t: string, cls: SqlPiece['cls']) => {
    if (t === '') return;
    if (cls === null) {
      plain += t;
      return;
    }
    if (plain) pieces.push({ text: plain, cls: null });
    plain = '';
    pieces.push({ text: t, cls });
  };
  let pos = 0;
  while (pos < text.length) {
    let m: RegExpExecArray | null;
    if ((m = sticky(CY_COMMENT, text, pos))) push(m[0], 'comment');
    else if ((m = sticky(CY_STRING, text, pos))) push(m[0], 'string');
    else if ((m = sticky(CY_BACKTICK, text, pos))) push(m[0], null);
    else if ((m = sticky(CY_PARAM, text, pos))) push(m[0], 'value');
    else if ((m = sticky(CY_NUMBER, text, pos))) push(m[0], 'number');
    else if ((m = sticky(CY_LABEL, text, pos))) {
      push(m[1], null);
      push(m[2], isKeyword(m[2]) ? 'keyword' : 'value');
    } else if ((m = sticky(CY_NAME, text, pos))) {
      if (isKeyword(m[1])) push(m[1], 'keyword');
      else push(m[1], m[2] !== undefined ? 'value' : null);
      if (m[2] !== undefined) push(m[2], null);
    } else {
      plain += text[pos];
      pos += 1;
      continue;
    }
    pos += m[0].length;
  }
  if (plain) pieces.push({ text: plain, cls: null });
  return pieces;
}
