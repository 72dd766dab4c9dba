import { describe, expect, it } from 'vitest';
import {
  conditionChangeSummary,
  conditionTerms,
  dryRunText,
  lineChangeSummary,
  lineDiff,
  MAX_DIFF_CELLS,
  type DryRunResult,
} from '../src/components/assistant/proposalSummaries';

// The plain walk over the whole longest-common-subsequence table, without trimming: what lineDiff
// must give on every text small enough for the table.
function fullTableDiff(prev: string, next: string) {
  const a = prev.split('\n');
  const b = next.split('\n');
  const L = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
  for (let i = a.length - 1; i >= 0; i -= 1)
    for (let j = b.length - 1; j >= 0; j -= 1) L[i][j] = a[i] === b[j] ? L[i + 1][j + 1] + 1 : Math.max(L[i + 1][j], L[i][j + 1]);
  const added: number[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      i += 1;
      j += 1;
    } else if (L[i + 1][j] >= L[i][j + 1]) i += 1;
    else added.push(j++);
  }
  while (j < b.length) added.push(j++);
  return { added, removed: a.length - L[0][0] };
}

// A small seeded generator, so that a failure can be replayed.
function lines(seed: number) {
  let s = seed;
  const next = () => {
    s = (s * 1103515245 + 12345) % 2147483648;
    return s / 2147483648;
  };
  return (count: number) => Array.from({ length: count }, () => 'abc'[Math.floor(next() * 3)]).join('\n');
}

describe('lineDiff', () => {
  it.each([
    ['one line of three changed', 'a\nb\nc', 'a\nB\nc', [1], 1],
    ['identical', 'x\ny', 'x\ny', [], 0],
    ['a line added at the end', 'x', 'x\ny', [1], 0],
    ['a line removed in the middle', 'x\ny\nz', 'x\nz', [], 1],
    ['from nothing', '', 'SELECT 1;\nSELECT 2;', [0, 1], 1],
    // The common tail is matched as the walk from the top would match it.
    ['a repeated line around the change', 'x\na', 'a\ny\na', [1, 2], 1],
    ['lines moved', 'a\nb\nc\nd', 'c\nd\na\nb', [2, 3], 2],
  ])('%s', (_name, prev, next, added, removed) => {
    expect(lineDiff(prev, next)).toEqual({ added, removed });
  });

  it('gives what the whole table gives on every small text', () => {
    const gen = lines(7);
    for (let k = 0; k < 400; k += 1) {
      const prev = gen(k % 13);
      const next = gen((k * 7) % 11);
      expect(lineDiff(prev, next), `${JSON.stringify(prev)} → ${JSON.stringify(next)}`).toEqual(fullTableDiff(prev, next));
    }
  });

  it('counts a middle too large for the table as all removed and all added', () => {
    const head = 'BEGIN;';
    const tail = 'COMMIT;';
    const old = Array.from({ length: 2001 }, (_, i) => `old ${i}`);
    const fresh = Array.from({ length: 2001 }, (_, i) => `new ${i}`);
    fresh[1000] = old[1000]; // a shared line inside the middle is not looked for
    expect(old.length * fresh.length).toBeGreaterThan(MAX_DIFF_CELLS);
    const d = lineDiff([head, ...old, tail].join('\n'), [head, ...fresh, tail].join('\n'));
    expect(d.removed).toBe(2001);
    expect(d.added).toEqual(Array.from({ length: 2001 }, (_, i) => i + 1));
  });

  it('stays exact at the size limit', () => {
    const old = Array.from({ length: 2000 }, (_, i) => `line ${i}`);
    const fresh = old.map((l, i) => (i % 500 === 0 ? `${l} changed` : l));
    fresh[0] = 'first changed';
    fresh[1999] = 'last changed';
    const d = lineDiff(old.join('\n'), fresh.join('\n'));
    expect(d).toEqual({ added: [0, 500, 1000, 1500, 1999], removed: 5 });
  });
});

describe('lineChangeSummary', () => {
  it.each([
    [0, 0, 'no change'],
    [1, 1, '1 line added, 1 removed'],
    [2, 1, '2 lines added, 1 removed'],
    [1, 0, '1 line added'],
    [0, 3, '3 lines removed'],
    [0, 1, '1 line removed'],
  ])('%i added, %i removed', (added, removed, text) => {
    expect(lineChangeSummary(added, removed)).toBe(text);
  });
});

describe('conditionTerms', () => {
  it.each([
    ["  Status = 'paid'   AND\ttotal >  100 ", ["status = 'paid'", 'total > 100']],
    ["note = 'this and that' and a = 1", ["note = 'this and that'", 'a = 1']],
    ['"Brand and Co" = 1 AND b', ['"brand and co" = 1', 'b']],
    ['(a = 1 and b = 2) and c = 3', ['(a = 1 and b = 2)', 'c = 3']],
    ['band = 1 AND android = 2 anD\nx', ['band = 1', 'android = 2', 'x']],
    ['a = 1 AND', ['a = 1 and']],
    ['', []],
  ])('%j', (condition, terms) => {
    expect(conditionTerms(condition)).toEqual(terms);
  });
});

describe('conditionChangeSummary', () => {
  it.each([
    ['a = 1 AND b = 2', 'a=1 and b = 2', '1 condition added, 1 removed'],
    ['A = 1  AND b = 2', 'a = 1 and b = 3', '1 condition added, 1 removed'],
    ['a = 1', 'b = 2', 'condition rewritten'],
    ['a = 1 AND b = 2', 'c = 3', 'condition rewritten'],
    ['a = 1', 'A  =  1', 'no change'],
    ['', 'x > 1', '1 condition added'],
    ['a = 1', 'a = 1 AND b = 2 AND c = 3', '2 conditions added'],
    ['a = 1 AND b = 2 AND c = 3', 'a = 1', '2 conditions removed'],
    ["x = 'and' AND y = 1", "x = 'and'", '1 condition removed'],
  ])('%j → %j', (prev, next, text) => {
    expect(conditionChangeSummary(prev, next)).toBe(text);
  });
});

describe('dryRunText', () => {
  it.each<[DryRunResult, string]>([
    [{ state: 'running' }, 'Dry run…'],
    [{ state: 'done', count: 1, ms: 4 }, 'Dry run: 1 row · 4 ms'],
    [{ state: 'done', count: 0, ms: 12 }, 'Dry run: 0 rows · 12 ms'],
    [{ state: 'done', count: 1234567, ms: 830 }, 'Dry run: 1,234,567 rows · 830 ms'],
    [{ state: 'error', message: 'column "x" does not exist' }, 'Dry run failed: column "x" does not exist'],
  ])('%j', (result, text) => {
    expect(dryRunText(result)).toBe(text);
  });
});
