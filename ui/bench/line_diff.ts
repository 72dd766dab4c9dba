// The line diff of an Assistant proposal against a 20,000-line script, timed in Node: a typical
// proposal (one block rewritten), the largest middle that is still compared line by line (2,000
// lines rewritten: a 2,000 x 2,000 table), and the first and last lines changed (the middle between
// them is then counted whole).
// Run from ui/: npx vite-node bench/line_diff.ts. Reports only.

import { lineDiff } from '../src/components/assistant/proposalSummaries';
import { percentile, report } from './timing';

const LINES = 20000;
const script = Array.from({ length: LINES }, (_, i) => `INSERT INTO audit.events (id, kind) VALUES (${i}, 'k${i % 17}');`);
const old = script.join('\n');
// The script with lines [from, to) rewritten; every third rewritten line keeps its old text.
const rewritten = (ranges: [number, number][]) =>
  script
    .map((line, i) => (ranges.some(([from, to]) => i >= from && i < to && (i - from) % 3 !== 2) ? line.replace('audit', 'archive') : line))
    .join('\n');

const cases: [string, string, string][] = [
  ['line_diff_20000_lines_one_block', rewritten([[10000, 10040]]), 'a block of 40 lines rewritten'],
  ['line_diff_20000_lines_2000_line_middle', rewritten([[9000, 11000]]), '2,000 lines rewritten, the largest table'],
  [
    'line_diff_20000_lines_both_ends',
    rewritten([
      [0, 1],
      [LINES - 1, LINES],
    ]),
    'first and last lines changed, the middle counted whole',
  ],
];

for (const [name, next, note] of cases) {
  const times: number[] = [];
  for (let i = 0; i < 15; i += 1) {
    const t0 = performance.now();
    lineDiff(old, next);
    times.push(performance.now() - t0);
  }
  report(name, percentile(times, 50), 200, `median of 15; ${note}`);
}
