// The plan of an EXPLAIN (FORMAT JSON) as a flat list of nodes in depth-first
// order, with each node's own time, rows over all loops, warnings and details.

import { formatCount } from '../../lib/format';

export type PlanNode = Record<string, unknown> & { Plans?: PlanNode[] };

export interface PlanRow {
  node: PlanNode;
  depth: number;
  selfMs: number | null;
  rows: number | null;
  estimate: number | null;
  warnings: string[];
  details: string[];
}

export interface PlanTop {
  root: PlanNode | null;
  planningMs: number | null;
  executionMs: number | null;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** The top object of an explain answer: the first element of an array, or the object itself. */
export function planTop(plan: unknown): PlanTop {
  const top = Array.isArray(plan) ? plan[0] : plan;
  if (!top || typeof top !== 'object') return { root: null, planningMs: null, executionMs: null };
  const t = top as Record<string, unknown>;
  const root = t.Plan && typeof t.Plan === 'object' ? (t.Plan as PlanNode) : null;
  return { root, planningMs: num(t['Planning Time']), executionMs: num(t['Execution Time']) };
}

const DETAIL_KEYS = [
  'Index Cond',
  'Recheck Cond',
  'Filter',
  'Hash Cond',
  'Merge Cond',
  'Join Filter',
  'Sort Key',
  'Group Key',
  'One-Time Filter',
  'Output',
];

function children(node: PlanNode): PlanNode[] {
  return Array.isArray(node.Plans) ? node.Plans.filter((p) => p && typeof p === 'object') : [];
}

export function planWarnings(node: PlanNode, rows: number | null, estimate: number | null): string[] {
  const warnings: string[] = [];
  if (rows !== null && estimate !== null) {
    const r = Math.max(rows, 1);
    const e = Math.max(estimate, 1);
    if (r / e >= 10) {
      warnings.push(`Planner expected ${formatCount(estimate)} rows, got ${formatCount(rows)}; ANALYZE may help`);
    } else if (e / r >= 100 && estimate > 1000) {
      warnings.push(`Planner expected ${formatCount(estimate)} rows, got ${formatCount(rows)}`);
    }
  }
  const removed = num(node['Rows Removed by Filter']);
  if (node['Node Type'] === 'Seq Scan' && removed !== null && rows !== null && removed > 1000 && removed > 4 * rows) {
    warnings.push(`Reads ${formatCount(removed + rows)} rows to keep ${formatCount(rows)}: an index on the filter's columns may help`);
  }
  return warnings;
}

function detailValue(v: unknown): string {
  return Array.isArray(v) ? v.map(String).join(', ') : String(v);
}

export function flattenPlan(root: PlanNode, depth = 0, out: PlanRow[] = []): PlanRow[] {
  const loopsRaw = num(root['Actual Loops']);
  const loops = loopsRaw ?? 1;
  const actualTime = num(root['Actual Total Time']);
  const total = actualTime === null ? null : actualTime * loops;
  const childTime = children(root).reduce((sum, c) => sum + (num(c['Actual Total Time']) ?? 0) * (num(c['Actual Loops']) ?? 1), 0);
  const selfMs = total === null ? null : Math.max(0, total - childTime);
  const actualRows = num(root['Actual Rows']);
  const rows = actualRows === null ? null : actualRows * loops;
  const planRows = num(root['Plan Rows']);
  const estimate = planRows === null ? null : loopsRaw !== null ? planRows * loopsRaw : planRows;

  const details: string[] = [];
  for (const key of DETAIL_KEYS) {
    if (!(key in root) || root[key] === undefined || root[key] === null) continue;
    if (key === 'Output' && depth !== 0) continue;
    details.push(`${key}: ${detailValue(root[key])}`);
  }
  const removed = num(root['Rows Removed by Filter']);
  if (removed !== null && removed !== 0) details.push(`Rows Removed by Filter: ${formatCount(removed)}`);

  out.push({ node: root, depth, selfMs, rows, estimate, warnings: planWarnings(root, rows, estimate), details });
  for (const child of children(root)) flattenPlan(child, depth + 1, out);
  return out;
}

export interface PlanScales {
  maxSelf: number;
  maxCost: number;
}

export function planScales(rows: PlanRow[]): PlanScales {
  let maxSelf = 0.001;
  let maxCost = 0.001;
  for (const r of rows) {
    maxSelf = Math.max(maxSelf, r.selfMs ?? 0);
    maxCost = Math.max(maxCost, num(r.node['Total Cost']) ?? 0);
  }
  return { maxSelf, maxCost };
}

export function isHot(row: PlanRow, rows: PlanRow[], analyzed: boolean, scales: PlanScales): boolean {
  return analyzed && rows.length > 1 && (row.selfMs ?? 0) > scales.maxSelf / 2;
}

/** The operation's title: "{Join Type} {Node Type}" for joins, else the node type. */
export function operationName(node: PlanNode): string {
  const type = String(node['Node Type'] ?? '');
  const join = node['Join Type'];
  return typeof join === 'string' && join !== '' && type.includes('Join') ? `${join} ${type}` : type;
}

export function operationTarget(node: PlanNode): string {
  let text = '';
  const relation = node['Relation Name'];
  if (typeof relation === 'string') {
    text += ` on ${relation}`;
    const alias = node.Alias;
    if (typeof alias === 'string' && alias !== relation) text += ` ${alias}`;
  }
  const index = node['Index Name'];
  if (typeof index === 'string') text += ` using ${index}`;
  return text;
}
