// How the result grid reads and shows cell values: the kind of a column, the
// shown text of a cell, the windowing of long lists and the text of copied rows.

import { agtypeText } from '../../lib/cypherAgtype';
import { parseVectorType, summarizeVector } from '../../lib/pgvector';
import type { ColumnInfo, ResultColumn } from '../../lib/types';

export type CellKind = 'agtype' | 'vector' | 'enum' | 'array' | 'number' | 'bool' | 'temporal' | 'json' | 'uuid' | 'bytes' | 'text';

const NUMBER_OIDS = new Set([20, 21, 23, 26, 700, 701, 790, 1700]);
const NUMBER_PREFIXES = [
  'smallint',
  'integer',
  'bigint',
  'numeric',
  'real',
  'double precision',
  'money',
  'int2',
  'int4',
  'int8',
  'float4',
  'float8',
];
const TEMPORAL_OIDS = new Set([1082, 1083, 1114, 1184, 1186, 1266]);
const TEMPORAL_PREFIXES = ['date', 'time', 'timestamp', 'interval'];

export function cellKind(typeOid: number, typeName: string, info?: ColumnInfo | null): CellKind {
  const name = typeName.toLowerCase();
  if (name === 'agtype') return 'agtype';
  if (parseVectorType(typeName)) return 'vector';
  if (info?.enumValues && info.enumValues.length > 0) return 'enum';
  if (info?.category === 'A' || name.endsWith('[]')) return 'array';
  if (NUMBER_OIDS.has(typeOid) || NUMBER_PREFIXES.some((p) => name.startsWith(p))) return 'number';
  if (typeOid === 16 || name === 'boolean' || name === 'bool') return 'bool';
  if (TEMPORAL_OIDS.has(typeOid) || TEMPORAL_PREFIXES.some((p) => name.startsWith(p))) return 'temporal';
  if (typeOid === 114 || typeOid === 3802 || name === 'json' || name === 'jsonb') return 'json';
  if (typeOid === 2950 || name === 'uuid') return 'uuid';
  if (typeOid === 17 || name === 'bytea') return 'bytes';
  if (info?.category === 'E') return 'enum';
  return 'text';
}

/** The class that colours a kind's cells. */
export function cellKindColor(kind: CellKind): string {
  switch (kind) {
    case 'number':
    case 'vector':
      return 'cell-number';
    case 'bool':
    case 'enum':
      return 'cell-keyword';
    case 'temporal':
    case 'uuid':
      return 'cell-value';
    case 'json':
    case 'array':
    case 'bytes':
    case 'agtype':
      return 'cell-secondary';
    default:
      return 'cell-text';
  }
}

export const CUT_LENGTH = 300;

/** The first 300 characters (then "…"), with every line break shown as " ↵ ". */
export function cutCellText(text: string): string {
  const cut = text.length > CUT_LENGTH ? `${text.slice(0, CUT_LENGTH)}…` : text;
  return cut.replace(/\r?\n/g, ' ↵ ');
}

export interface CellDisplay {
  text: string;
  /** A dimmed tag after the text (the size of a vector). */
  tag: string | null;
}

/** What a non-null cell of a kind shows. */
export function cellDisplay(kind: CellKind, value: string, typeName = ''): CellDisplay {
  if (kind === 'agtype') return { text: cutCellText(agtypeText(value)), tag: null };
  if (kind === 'vector') {
    const type = parseVectorType(typeName);
    const summary = type ? summarizeVector(type, value) : null;
    return summary ? { text: summary.head, tag: summary.tag } : { text: cutCellText(value), tag: null };
  }
  if (kind === 'bool') return { text: value === 't' ? 'true' : value === 'f' ? 'false' : value, tag: null };
  return { text: cutCellText(value), tag: null };
}

/** The editor's text of a bool column as the value stored: "t", "f", or the text as typed. */
export function boolFromText(text: string): string {
  const t = text.trim().toLowerCase();
  if (['t', 'true', 'yes', 'y', 'on', '1'].includes(t)) return 't';
  if (['f', 'false', 'no', 'n', 'off', '0'].includes(t)) return 'f';
  return text;
}

export const WINDOW_THRESHOLD = 100;
export const WINDOW_OVERSCAN = 12;
export const DEFAULT_ROW_HEIGHT = 25;

export interface GridWindow {
  /** Whether only a window of the rows is drawn. */
  windowed: boolean;
  start: number;
  end: number;
  topSpace: number;
  bottomSpace: number;
}

/**
 * Which rows to draw for a scroll position and a visible height. A position past the end (the rows were
 * replaced by fewer, and the browser has not moved the scroll position yet) draws the last rows.
 */
export function gridWindow(total: number, scrollTop: number, viewHeight: number, rowHeight: number): GridWindow {
  if (total <= WINDOW_THRESHOLD) return { windowed: false, start: 0, end: total, topSpace: 0, bottomSpace: 0 };
  const h = rowHeight > 0 ? rowHeight : DEFAULT_ROW_HEIGHT;
  const visible = Math.ceil(Math.max(0, viewHeight) / h);
  const first = Math.min(Math.floor(Math.max(0, scrollTop) / h), Math.max(0, total - visible));
  const start = Math.max(0, first - WINDOW_OVERSCAN);
  const end = Math.min(total, first + visible + WINDOW_OVERSCAN);
  return { windowed: true, start, end, topSpace: start * h, bottomSpace: (total - end) * h };
}

export interface RowKeys {
  /** Row index → key of its element. */
  keys: Map<number, number>;
  /** The next key never given. */
  next: number;
}

/**
 * Element keys for the drawn rows start..end-1. A row drawn before keeps its key, so that a scroll by a
 * few rows moves no row element and repaints only the rows that come into view; the rows come with new
 * keys then. When no row stays (a jump), the rows take the former keys in order, so that every element
 * stays in its place and only its values change.
 */
export function rowKeys(prev: RowKeys, start: number, end: number): RowKeys {
  const keys = new Map<number, number>();
  let next = prev.next;
  let kept = false;
  for (let i = start; i < end && !kept; i += 1) kept = prev.keys.has(i);
  if (kept) {
    for (let i = start; i < end; i += 1) keys.set(i, prev.keys.get(i) ?? next++);
  } else {
    const former = [...prev.keys.values()]; // in row order: the map is filled in that order
    for (let i = start; i < end; i += 1) keys.set(i, i - start < former.length ? former[i - start] : next++);
  }
  return { keys, next };
}

/** The scroll position that shows a row, or null when it already is in view. */
export function revealScrollTop(index: number, rowHeight: number, scrollTop: number, viewHeight: number, headerHeight = 30): number | null {
  const y = index * rowHeight;
  const usable = viewHeight - headerHeight;
  if (y < scrollTop) return y;
  if (y + rowHeight > scrollTop + usable) return y + rowHeight - usable;
  return null;
}

/** A row as a JSON object of column name to value, with two-space indentation. */
export function rowJson(columns: ResultColumn[], values: (string | null | undefined)[]): string {
  const obj: Record<string, string | null> = {};
  columns.forEach((c, i) => {
    obj[c.name] = values[i] ?? null;
  });
  return JSON.stringify(obj, null, 2);
}

/** Copies text; clipboard failures are ignored. */
export function copyText(text: string): Promise<void> {
  try {
    return navigator.clipboard.writeText(text).catch(() => {});
  } catch {
    return Promise.resolve();
  }
}
