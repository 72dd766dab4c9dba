// The rules of the Import CSV dialog that do not depend on the view: the delimiter guess, the
// automatic column mapping, the checks on a mapping and the texts that sum a run up.

import { formatCount } from '../../lib/format';
import type { ColumnInfo, CsvOptions, CsvPreview } from '../../lib/types';
import { formatDuration } from '../../lib/toolFormat';

export const TAB = '\t';

export const DEFAULT_CSV_OPTIONS: CsvOptions = { delimiter: ',', quote: '"', header: true, nullString: '' };

export const DELIMITERS: { label: string; value: string }[] = [
  { label: 'Comma', value: ',' },
  { label: 'Semicolon', value: ';' },
  { label: 'Tab', value: TAB },
  { label: 'Pipe', value: '|' },
];

export const QUOTES: { label: string; value: string }[] = [
  { label: 'Double quote  "', value: '"' },
  { label: "Single quote  '", value: "'" },
];

/** The file's columns are mapped each to a table column name, or to null (skipped). */
export type Mapping = (string | null)[];

/**
 * Previews the file once with each candidate delimiter in turn and keeps the one
 * whose answer has the most columns; the earlier candidate wins a tie, failed
 * previews are skipped, and without any column the current delimiter stays.
 */
export async function guessDelimiter(options: CsvOptions, preview: (options: CsvOptions) => Promise<CsvPreview>): Promise<string> {
  let best = options.delimiter;
  let bestColumns = 0;
  for (const { value } of DELIMITERS) {
    try {
      const answer = await preview({ ...options, delimiter: value });
      if (answer.columns > bestColumns) {
        best = value;
        bestColumns = answer.columns;
      }
    } catch {
      // a candidate the file can't be read with is no candidate
    }
  }
  return best;
}

/** The table columns a file column may go to: no generated columns, no identity ALWAYS. */
export function targetColumns(columns: ColumnInfo[]): ColumnInfo[] {
  return columns.filter((c) => c.identity !== 'a' && c.generated === null);
}

/**
 * Header names matched to target names (trimmed, ignoring case, first target
 * first), then every file column still skipped takes the target at its own
 * position when that one is still free.
 */
export function autoMapping(headers: string[] | null, columnCount: number, targets: string[]): Mapping {
  const mapping: Mapping = Array.from({ length: columnCount }, () => null);
  const used = new Set<string>();
  if (headers) {
    headers.slice(0, columnCount).forEach((header, i) => {
      const wanted = header.trim().toLowerCase();
      const found = targets.find((t) => t.toLowerCase() === wanted);
      if (found !== undefined && !used.has(found)) {
        mapping[i] = found;
        used.add(found);
      }
    });
  }
  for (let i = 0; i < columnCount; i++) {
    if (mapping[i] !== null) continue;
    const target = targets[i];
    if (target !== undefined && !used.has(target)) {
      mapping[i] = target;
      used.add(target);
    }
  }
  return mapping;
}

/** The user's choice when it still fits the file, else the automatic one. */
export function mappingInForce(overrides: Mapping | null, automatic: Mapping): Mapping {
  return overrides && overrides.length === automatic.length ? overrides : automatic;
}

export interface MappingChecks {
  duplicates: string[];
  mapped: number;
  missing: string[];
}

export function checkMapping(mapping: Mapping, columns: ColumnInfo[]): MappingChecks {
  const seen = new Map<string, number>();
  for (const target of mapping) if (target !== null) seen.set(target, (seen.get(target) ?? 0) + 1);
  const duplicates = [...seen].filter(([, n]) => n > 1).map(([name]) => name);
  const missing = columns
    .filter((c) => !c.nullable && c.default === null && c.identity === null && c.generated === null)
    .filter((c) => !seen.has(c.name))
    .map((c) => c.name);
  return { duplicates, mapped: mapping.filter((m) => m !== null).length, missing };
}

export function duplicateText(names: string[]): string {
  return `More than one column goes to ${names.join(', ')}.`;
}

export const ALL_SKIPPED_TEXT = 'Every column is skipped.';

export function missingText(names: string[]): string {
  return `No value for ${names.join(', ')}, which can't be empty and have no default.`;
}

export function importSummary(rows: number, schema: string, table: string, elapsedMs: number): string {
  return `Imported ${formatCount(rows)} rows into ${schema}.${table} in ${formatDuration(elapsedMs)}.`;
}

export function rowsSentText(rows: number, elapsedMs: number): string {
  return `${formatCount(rows)} rows sent · ${formatDuration(elapsedMs)}`;
}

export function previewIntro(shown: number, more: boolean): string {
  return `Pick the column each part of the file goes to; the first ${shown} rows are shown${more ? ', there are more' : ''}.`;
}

/** The last path segment, for showing a chosen file. */
export function fileName(path: string): string {
  const parts = path.split('/');
  return parts[parts.length - 1] || path;
}
