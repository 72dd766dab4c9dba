// What a proposal changes, in a few words: lines added and removed for SQL, conditions added and
// removed for a WHERE condition, and the dry-run count of a condition.

export type DryRunResult = { state: 'running' } | { state: 'done'; count: number; ms: number } | { state: 'error'; message: string };

export interface LineDiff {
  /** Indices of the new text's lines that are not in the old one. */
  added: number[];
  /** How many lines of the old text are not kept. */
  removed: number;
}

/** Above this many cells the longest-common-subsequence table is not built (2,000 by 2,000 lines). */
export const MAX_DIFF_CELLS = 2000 * 2000;

const noun = (n: number, one: string, many: string) => (n === 1 ? one : many);

/**
 * The lines of `next` that `prev` lacks, and how many lines of `prev` are gone. The common head and
 * tail are matched first; what lies between is compared line by line through a longest common
 * subsequence, or, when it is too large for that, counted as all removed and all added.
 */
export function lineDiff(prev: string, next: string): LineDiff {
  const a = prev.split('\n');
  const b = next.split('\n');
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head += 1;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail += 1;
  const n = a.length - head - tail;
  const m = b.length - head - tail;
  const added: number[] = [];

  if (n * m > MAX_DIFF_CELLS) {
    for (let j = 0; j < m; j += 1) added.push(head + j);
    return { added, removed: n };
  }

  // Lines as small integers, so that the table compares numbers.
  const ids = new Map<string, number>();
  const id = (line: string) => {
    let v = ids.get(line);
    if (v === undefined) {
      v = ids.size;
      ids.set(line, v);
    }
    return v;
  };
  const x = Int32Array.from({ length: n }, (_, i) => id(a[head + i]));
  const y = Int32Array.from({ length: m }, (_, j) => id(b[head + j]));
  // lcs[i * (m + 1) + j]: the longest common subsequence of x[i..] and y[j..].
  const w = m + 1;
  const lcs = new Uint16Array((n + 1) * w);
  for (let i = n - 1; i >= 0; i -= 1) {
    for (let j = m - 1; j >= 0; j -= 1) {
      const k = i * w + j;
      lcs[k] = x[i] === y[j] ? lcs[k + w + 1] + 1 : Math.max(lcs[k + w], lcs[k + 1]);
    }
  }
  // From the top: equal lines advance both; otherwise drop the old line when that keeps at least as
  // long a common subsequence as skipping the new line, else the new line is added.
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (x[i] === y[j]) {
      i += 1;
      j += 1;
    } else if (lcs[(i + 1) * w + j] >= lcs[i * w + j + 1]) i += 1;
    else {
      added.push(head + j);
      j += 1;
    }
  }
  // One side's middle is used up; the walk goes on into the common tail. The rest of the longest common
  // subsequence is then the whole tail, so a new line equal to the next tail line is taken as that line
  // and any other new line is added (old lines left over are dropped).
  let t = a.length - tail;
  for (let k = head + j; k < b.length; k += 1) {
    if (t < a.length && b[k] === a[t]) t += 1;
    else added.push(k);
  }
  return { added, removed: n - lcs[0] };
}

/** "no change", "2 lines added, 1 removed", "1 line added" or "3 lines removed". */
export function lineChangeSummary(added: number, removed: number): string {
  if (added === 0 && removed === 0) return 'no change';
  if (added > 0 && removed > 0) return `${added} ${noun(added, 'line', 'lines')} added, ${removed} removed`;
  if (added > 0) return `${added} ${noun(added, 'line', 'lines')} added`;
  return `${removed} ${noun(removed, 'line', 'lines')} removed`;
}

/**
 * The terms of a condition joined by AND at its top level (not inside quotes or parentheses), each
 * trimmed, with its runs of white space made one space, and lower-cased.
 */
export function conditionTerms(condition: string): string[] {
  const text = condition.trim();
  const terms: string[] = [];
  let quote: string | null = null;
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quote) {
      if (c === quote) quote = null;
    } else if (c === "'" || c === '"') quote = c;
    else if (c === '(') depth += 1;
    else if (c === ')') depth -= 1;
    else if (depth === 0 && /\s/.test(c) && text.slice(i + 1, i + 4).toLowerCase() === 'and' && /\s/.test(text[i + 4] ?? '')) {
      terms.push(text.slice(start, i));
      start = i + 4;
      i += 3;
    }
  }
  terms.push(text.slice(start));
  return terms.map((t) => t.trim().replace(/\s+/g, ' ').toLowerCase()).filter((t) => t !== '');
}

/** "no change", "condition rewritten", or what was added and removed, e.g. "1 condition added, 1 removed". */
export function conditionChangeSummary(prev: string, next: string): string {
  const before = conditionTerms(prev);
  const after = conditionTerms(next);
  const added = after.filter((t) => !before.includes(t)).length;
  const removed = before.filter((t) => !after.includes(t)).length;
  if (added === 0 && removed === 0) return 'no change';
  if (added > 0 && removed > 0 && removed === before.length) return 'condition rewritten';
  const parts: string[] = [];
  if (added > 0) parts.push(`${added} ${noun(added, 'condition', 'conditions')} added`);
  if (removed > 0) parts.push(added > 0 ? `${removed} removed` : `${removed} ${noun(removed, 'condition', 'conditions')} removed`);
  return parts.join(', ');
}

/** The dry-run line of a condition proposal. */
export function dryRunText(result: DryRunResult): string {
  if (result.state === 'running') return 'Dry run…';
  if (result.state === 'error') return `Dry run failed: ${result.message}`;
  return `Dry run: ${result.count.toLocaleString('en-US')} ${noun(result.count, 'row', 'rows')} · ${result.ms} ms`;
}
