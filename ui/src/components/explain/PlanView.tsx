// The answer of explain_sql: a header with times, and the plan as a tree table or as JSON.

import { AlertTriangle } from 'lucide-react';
import { useMemo, useState } from 'react';
import { formatCount } from '../../lib/format';
import type { ExplainResult } from '../../lib/types';
import { SegmentedControl } from '../ui/SegmentedControl';
import { flattenPlan, isHot, operationName, operationTarget, planScales, planTop } from './flattenPlan';
import './plan.css';

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function PlanView({ result }: { result: ExplainResult }) {
  const [view, setView] = useState<'tree' | 'json'>('tree');
  const top = useMemo(() => planTop(result.plan), [result.plan]);
  const rows = useMemo(() => (top.root ? flattenPlan(top.root) : []), [top]);
  const scales = useMemo(() => planScales(rows), [rows]);
  const analyzed = result.analyzed;
  return (
    <div className="plan-view">
      <div className="plan-header">
        <span className="plan-kind">{analyzed ? 'EXPLAIN ANALYZE (rolled back)' : 'EXPLAIN (plan only)'}</span>
        {top.planningMs !== null ? <span className="plan-time">Planning {top.planningMs.toFixed(2)} ms</span> : null}
        {top.executionMs !== null ? <span className="plan-time">Execution {top.executionMs.toFixed(2)} ms</span> : null}
        <span className="plan-spacer" />
        <SegmentedControl
          label="Plan view"
          value={view}
          onChange={setView}
          options={[
            { value: 'tree', label: 'Tree' },
            { value: 'json', label: 'JSON' },
          ]}
        />
      </div>
      {view === 'json' ? (
        <pre className="plan-json data-text">{JSON.stringify(result.plan, null, 2)}</pre>
      ) : (
        <div className="plan-scroll">
          <table className="plan-table">
            <thead>
              <tr>
                <th>Operation</th>
                <th className="is-right">{analyzed ? 'Rows · est.' : 'Est. rows'}</th>
                <th>{analyzed ? 'Self time' : 'Cost'}</th>
                {analyzed ? <th className="is-right">Loops</th> : null}
                {analyzed ? <th className="is-right">Buffers</th> : null}
              </tr>
            </thead>
            <tbody>
              {rows.map((r, i) => {
                const hot = isHot(r, rows, analyzed, scales);
                const cost = num(r.node['Total Cost']);
                const share = analyzed ? (r.selfMs ?? 0) / scales.maxSelf : (cost ?? 0) / scales.maxCost;
                const badEstimate = r.rows !== null && r.estimate !== null && Math.max(r.rows, 1) / Math.max(r.estimate, 1) >= 10;
                const hit = num(r.node['Shared Hit Blocks']) ?? 0;
                const read = num(r.node['Shared Read Blocks']) ?? 0;
                return (
                  <tr key={i} className={hot ? 'is-hot' : undefined}>
                    <td>
                      <div className="plan-op" style={{ paddingLeft: r.depth * 18 }}>
                        {r.depth > 0 ? <span className="plan-elbow" aria-hidden /> : null}
                        <div>
                          <div>
                            <strong>{operationName(r.node)}</strong>
                            {operationTarget(r.node)}
                          </div>
                          {r.details.map((d, k) => (
                            <div key={k} className="plan-detail data-text">
                              {d}
                            </div>
                          ))}
                          {r.warnings.map((w, k) => (
                            <div key={k} className="plan-warning">
                              <AlertTriangle size={12} aria-hidden /> {w}
                            </div>
                          ))}
                        </div>
                      </div>
                    </td>
                    <td className="is-right tabular">
                      {analyzed ? (r.rows !== null ? formatCount(r.rows) : '') : null}
                      {r.estimate !== null ? (
                        <span className={badEstimate ? 'plan-est-bad' : 'plan-est'}>
                          {analyzed ? ` · ${formatCount(r.estimate)}` : formatCount(r.estimate)}
                        </span>
                      ) : null}
                    </td>
                    <td className="tabular">
                      <span className="plan-self">
                        {analyzed ? (r.selfMs !== null ? `${r.selfMs.toFixed(2)} ms` : '') : cost !== null ? cost.toFixed(1) : ''}
                      </span>
                      <span className="plan-bar" aria-hidden>
                        <span className={hot ? 'is-hot' : undefined} style={{ width: `${Math.min(1, share) * 100}%` }} />
                      </span>
                    </td>
                    {analyzed ? <td className="is-right tabular">{num(r.node['Actual Loops']) ?? ''}</td> : null}
                    {analyzed ? (
                      <td className="is-right tabular">
                        {hit !== 0 || read !== 0 ? `hit=${hit}${read !== 0 ? ` read=${read}` : ''}` : '—'}
                      </td>
                    ) : null}
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}
