// Filter texts that look rows up by column values, and the choice of the few
// columns that best name a row.

import { quoteIdent } from '../../lib/sqlIdent';
import type { ConstraintInfo, TableInfo } from '../../lib/types';

/**
 * A string literal that reads the same whatever `standard_conforming_strings` is: a
 * value with a backslash is written as E'' with backslashes and quotes doubled, any
 * other value in plain quotes with quotes doubled.
 */
export function safeLiteral(value: string): string {
  const quoted = value.replace(/'/g, "''");
  return value.includes('\\') ? `E'${quoted.replace(/\\/g, '\\\\')}'` : `'${quoted}'`;
}

/** "col = 'value' AND other IS NULL" for the columns and values given in pairs. */
export function matchCondition(columns: string[], values: (string | null)[]): string {
  return columns
    .map((c, i) => {
      const v = values[i] ?? null;
      return v === null ? `${quoteIdent(c)} IS NULL` : `${quoteIdent(c)} = ${safeLiteral(v)}`;
    })
    .join(' AND ');
}

const RANK3 = new Set(['name', 'title', 'label', 'email', 'username', 'number', 'code', 'sku', 'slug']);

function rank(name: string): number {
  const n = name.toLowerCase();
  if (RANK3.has(n)) return 3;
  if (['name', 'title', 'email', 'code'].some((w) => n.includes(w))) return 2;
  if (n === 'id' || n.endsWith('_id')) return 0;
  return 1;
}

/** Up to three columns outside the key columns, the most telling first, in answer order among equals. */
export function previewColumns(columns: string[], keyColumns: string[]): number[] {
  const key = new Set(keyColumns);
  return columns
    .map((name, index) => ({ name, index }))
    .filter((c) => !key.has(c.name))
    .sort((a, b) => rank(b.name) - rank(a.name) || a.index - b.index)
    .slice(0, 3)
    .map((c) => c.index);
}

export interface ForeignTarget {
  schema: string;
  table: string;
  column: string;
}

/** Single-column foreign keys: column name → the referenced column. */
export function singleColumnForeignKeys(info: TableInfo | null): Map<string, ForeignTarget> {
  const out = new Map<string, ForeignTarget>();
  if (!info) return out;
  for (const c of info.constraints) {
    if (c.kind !== 'f' || c.columns?.length !== 1 || c.refColumns?.length !== 1 || !c.refSchema || !c.refTable) continue;
    if (!out.has(c.columns[0])) out.set(c.columns[0], { schema: c.refSchema, table: c.refTable, column: c.refColumns[0] });
  }
  return out;
}

/** The foreign keys the row panel lists: constraints of kind "f" with columns and a referenced table. */
export function referenceKeys(info: TableInfo | null): ConstraintInfo[] {
  if (!info) return [];
  return info.constraints.filter(
    (c) => c.kind === 'f' && (c.columns?.length ?? 0) > 0 && c.refTable !== null && c.refSchema !== null && (c.refColumns?.length ?? 0) > 0,
  );
}

/** The text of a JSON value with two-space indentation; text that is not JSON comes back unchanged. */
export function prettyJson(text: string): string {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

/** The part of `next` that differs from `before`: [start, end) after the common prefix and before the common suffix. */
export function changedSpan(before: string, next: string): [number, number] {
  let prefix = 0;
  while (prefix < before.length && prefix < next.length && before[prefix] === next[prefix]) prefix += 1;
  let suffix = 0;
  while (
    suffix < before.length - prefix &&
    suffix < next.length - prefix &&
    before[before.length - 1 - suffix] === next[next.length - 1 - suffix]
  ) {
    suffix += 1;
  }
  return [prefix, next.length - suffix];
}
