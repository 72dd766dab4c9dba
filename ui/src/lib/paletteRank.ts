// Filtering and ranking of the quick-open palette: one scoring rule over what the
// page already holds (tables the Explorer loaded, saved scripts, actions).

import type { ConnectionRef, SchemaObjects } from './types';

/**
 * 1 when the label starts with the whole search, 0.8 when it holds it elsewhere,
 * 0.5 when only every word occurs somewhere in the haystack, 0 (hidden) otherwise.
 */
export function paletteScore(label: string, haystack: string, search: string): number {
  const s = search.trim().toLowerCase();
  if (s === '') return 1;
  for (const word of s.split(/\s+/)) if (!haystack.includes(word)) return 0;
  if (label.startsWith(s)) return 1;
  if (label.includes(s)) return 0.8;
  return 0.5;
}

/** The score of an entry from its keywords: the first is the label, all of them the haystack. */
export function keywordScore(keywords: string[], search: string): number {
  const lower = keywords.map((k) => k.toLowerCase());
  return paletteScore(lower[0] ?? '', lower.join(' '), search);
}

export interface TableEntry {
  key: string;
  connection: ConnectionRef;
  color: string;
  database: string;
  schema: string;
  table: string;
  kind: string;
  /** The display name: the name alone in "public", else "schema.name". */
  name: string;
  label: string;
  haystack: string;
}

export interface ConnectedProfile {
  connection: ConnectionRef;
  color: string;
}

/** The relations the Explorer has loaded for the connected profiles, in profile and Explorer order. */
export function tableEntries(
  profiles: ConnectedProfile[],
  schemas: Record<string, { loaded: boolean; objects: SchemaObjects | null }>,
): TableEntry[] {
  const out: TableEntry[] = [];
  const keys = Object.keys(schemas);
  for (const { connection, color } of profiles) {
    const prefix = `${connection.id}/`;
    for (const key of keys) {
      if (!key.startsWith(prefix)) continue;
      const node = schemas[key];
      if (!node.loaded || !node.objects) continue;
      const rest = key.slice(prefix.length);
      const slash = rest.indexOf('/');
      if (slash < 0) continue;
      const database = rest.slice(0, slash);
      const schema = rest.slice(slash + 1);
      const o = node.objects;
      for (const r of [...o.tables, ...o.views, ...o.materializedViews]) {
        const name = schema === 'public' ? r.name : `${schema}.${r.name}`;
        const label = name.toLowerCase();
        out.push({
          key: `${key}.${r.name}`,
          connection,
          color,
          database,
          schema,
          table: r.name,
          kind: r.kind,
          name,
          label,
          haystack: `${label} ${database.toLowerCase()} ${connection.name.toLowerCase()}`,
        });
      }
    }
  }
  return out;
}

export const TABLE_LIMIT = 50;

/** At most 50 tables: those starting with the search, then those holding it, then word matches, each in source order. */
export function rankTables(entries: TableEntry[], search: string): { shown: TableEntry[]; total: number; best: number } {
  if (search.trim() === '') return { shown: entries.slice(0, TABLE_LIMIT), total: entries.length, best: entries.length > 0 ? 1 : 0 };
  const buckets: TableEntry[][] = [[], [], []];
  let total = 0;
  for (const e of entries) {
    const score = paletteScore(e.label, e.haystack, search);
    if (score === 0) continue;
    total += 1;
    const bucket = buckets[score === 1 ? 0 : score === 0.8 ? 1 : 2];
    if (bucket.length < TABLE_LIMIT) bucket.push(e);
  }
  const shown = buckets.flat().slice(0, TABLE_LIMIT);
  const best = buckets[0].length > 0 ? 1 : buckets[1].length > 0 ? 0.8 : buckets[2].length > 0 ? 0.5 : 0;
  return { shown, total, best };
}

/** The entries that match, highest score first, equal scores in source order. */
export function rankByKeywords<T>(entries: T[], keywords: (e: T) => string[], search: string): { shown: T[]; best: number } {
  const scored = entries
    .map((e, i) => ({ e, i, score: keywordScore(keywords(e), search) }))
    .filter((x) => x.score > 0)
    .sort((a, b) => b.score - a.score || a.i - b.i);
  return { shown: scored.map((x) => x.e), best: scored[0]?.score ?? 0 };
}

/** Groups with a higher best score first; equal best scores keep their order. Empty groups go. */
export function orderGroups<G extends { best: number; size: number }>(groups: G[]): G[] {
  return groups
    .map((g, i) => ({ g, i }))
    .filter((x) => x.g.size > 0)
    .sort((a, b) => b.g.best - a.g.best || a.i - b.i)
    .map((x) => x.g);
}

/** The heading note of the table group when not every match is shown. */
export function tablesNote(shown: number, total: number, search: string, format: (n: number) => string): string | null {
  if (total <= shown) return null;
  return `${format(shown)} of ${format(total)}${search.trim() === '' ? ' · type to search' : ' · keep typing to narrow'}`;
}

/** Where the trimmed search first occurs in a text (case-insensitive), for marking it. */
export function matchRange(text: string, search: string): [number, number] | null {
  const s = search.trim().toLowerCase();
  if (s === '') return null;
  const at = text.toLowerCase().indexOf(s);
  return at < 0 ? null : [at, at + s.length];
}
