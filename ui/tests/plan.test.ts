import { describe, expect, it } from 'vitest';
import { flattenPlan, isHot, planScales, planTop, planWarnings, type PlanNode } from '../src/components/explain/flattenPlan';

const node = (extra: Record<string, unknown>, ...children: PlanNode[]): PlanNode =>
  ({ 'Node Type': 'Seq Scan', ...extra, ...(children.length ? { Plans: children } : {}) }) as PlanNode;

describe('flattenPlan', () => {
  it('walks depth first with loops multiplied into rows, estimates and own time', () => {
    const inner = node({ 'Node Type': 'Index Scan', 'Actual Loops': 10, 'Actual Rows': 5, 'Plan Rows': 4, 'Actual Total Time': 0.5 });
    const outer = node({ 'Node Type': 'Seq Scan', 'Actual Loops': 1, 'Actual Rows': 10, 'Plan Rows': 10, 'Actual Total Time': 2 });
    const root = node(
      {
        'Node Type': 'Nested Loop',
        'Join Type': 'Inner',
        'Actual Loops': 1,
        'Actual Rows': 50,
        'Plan Rows': 40,
        'Actual Total Time': 9,
        Output: ['a', 'b'],
      },
      outer,
      inner,
    );
    const rows = flattenPlan(root);
    expect(rows.map((r) => [r.node['Node Type'], r.depth, r.rows, r.estimate])).toEqual([
      ['Nested Loop', 0, 50, 40],
      ['Seq Scan', 1, 10, 10],
      ['Index Scan', 1, 50, 40],
    ]);
    // root: 9 - (2 * 1 + 0.5 * 10) = 2
    expect(rows[0].selfMs).toBeCloseTo(2);
    expect(rows[2].selfMs).toBeCloseTo(5);
    expect(rows[0].details).toEqual(['Output: a, b']);
  });

  it('takes parallel workers through their loops and never goes below zero', () => {
    const worker = node({
      'Node Type': 'Parallel Seq Scan',
      'Actual Loops': 3,
      'Actual Rows': 100,
      'Plan Rows': 120,
      'Actual Total Time': 10,
    });
    const gather = node(
      { 'Node Type': 'Gather', 'Actual Loops': 1, 'Actual Rows': 300, 'Plan Rows': 360, 'Actual Total Time': 12 },
      worker,
    );
    const [g, w] = flattenPlan(gather);
    expect(g.selfMs).toBe(0);
    expect(w).toMatchObject({ rows: 300, estimate: 360, selfMs: 30 });
  });

  it('shows Output on the root only, and the removed rows formatted', () => {
    const child = node({ Output: ['x'], Filter: '(a > 1)', 'Rows Removed by Filter': 12345 });
    const rows = flattenPlan(node({ 'Node Type': 'Limit' }, child));
    expect(rows[1].details).toEqual(['Filter: (a > 1)', 'Rows Removed by Filter: 12,345']);
  });

  it('a plan-only node has the estimate alone and no own time', () => {
    const [r] = flattenPlan(node({ 'Plan Rows': 7, 'Total Cost': 3.5 }));
    expect(r).toMatchObject({ rows: null, estimate: 7, selfMs: null, warnings: [] });
  });

  it('reads the top object from an array or an object', () => {
    expect(planTop([{ Plan: { 'Node Type': 'Result' }, 'Planning Time': 0.1, 'Execution Time': 0.2 }])).toMatchObject({
      planningMs: 0.1,
      executionMs: 0.2,
    });
    expect(planTop({ Plan: { 'Node Type': 'Result' } }).root).toEqual({ 'Node Type': 'Result' });
    expect(planTop(null).root).toBeNull();
  });
});

describe('plan warnings', () => {
  it.each([
    ['underestimate', {}, 50, 1, ['Planner expected 1 rows, got 50; ANALYZE may help']],
    ['overestimate above 1000', {}, 10, 5000, ['Planner expected 5,000 rows, got 10']],
    ['overestimate of 900 is fine', {}, 0, 900, []],
    ['close enough', {}, 9, 1, []],
    [
      'seq scan throwing most rows away',
      { 'Rows Removed by Filter': 1001 },
      100,
      100,
      ["Reads 1,101 rows to keep 100: an index on the filter's columns may help"],
    ],
    ['seq scan removing 400', { 'Rows Removed by Filter': 400 }, 100, 100, []],
    ['not for an index scan', { 'Node Type': 'Index Scan', 'Rows Removed by Filter': 5000 }, 100, 100, []],
  ])('%s', (_name, extra, rows, estimate, expected) => {
    expect(planWarnings(node(extra as Record<string, unknown>), rows, estimate)).toEqual(expected);
  });
});

describe('hot nodes', () => {
  const plan = node(
    { 'Node Type': 'Hash Join', 'Actual Loops': 1, 'Actual Total Time': 10 },
    node({ 'Actual Loops': 1, 'Actual Total Time': 8 }),
    node({ 'Actual Loops': 1, 'Actual Total Time': 1 }),
  );
  it('marks nodes above half the largest own time, only when analyzed and with more than one node', () => {
    const rows = flattenPlan(plan);
    const scales = planScales(rows);
    expect(rows.map((r) => isHot(r, rows, true, scales))).toEqual([false, true, false]);
    expect(rows.map((r) => isHot(r, rows, false, scales))).toEqual([false, false, false]);
    const single = flattenPlan(node({ 'Actual Loops': 1, 'Actual Total Time': 5 }));
    expect(isHot(single[0], single, true, planScales(single))).toBe(false);
  });
});
