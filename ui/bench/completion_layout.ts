// The page's pure work on large catalogs, timed in Node: the completion provider's
// answer with 50,000 relations loaded, and the diagram layout of a 500-table schema.
// Run from ui/: npx vite-node bench/completion_layout.ts. Reports only.

import { diagramLayout, type DiagramForeignKey, type DiagramTable } from '../src/lib/diagramLayout';
import { completeSql, indexSchemas, type CompletionData, type LoadedSchema } from '../src/lib/sqlCompletion';
import { percentile, report } from './timing';

async function completion(): Promise<void> {
  const schemas: LoadedSchema[] = Array.from({ length: 50 }, (_, s) => ({
    name: s === 0 ? 'public' : `schema_${s}`,
    objects: {
      tables: Array.from({ length: 1000 }, (_, t) => ({ name: `table_${s}_${t}`, kind: 'r', rowEstimate: null, comment: null })),
      views: [],
      materializedViews: [],
      sequences: [],
      functions: Array.from({ length: 20 }, (_, f) => ({ name: `fn_${f}`, args: 'a integer', kind: 'f', returns: 'integer', oid: f })),
      types: [],
    },
  }));
  const columns = Array.from({ length: 30 }, (_, i) => ({ name: `column_${i}`, typeName: 'integer', comment: null }));
  // A new index per snapshot of the Explorer, as the page builds it; the requests share it.
  const data: CompletionData = {
    schemas: indexSchemas(schemas),
    catalog: { age: false, vector: true, graphs: [], propertyGraphs: [] },
    columns: async () => columns,
    propertyKeys: async () => [],
  };
  const text = 'SELECT  FROM public.table_0_1 t JOIN schema_3.table_3_7 u ON u.column_1 = t.column_2 WHERE ';
  const times: number[] = [];
  for (let i = 0; i < 200; i += 1) {
    const t0 = performance.now();
    await completeSql({ text, offset: 7, linePrefix: 'SELECT ', trigger: null }, data);
    times.push(performance.now() - t0);
  }
  report('completion_p50_50k_relations', percentile(times, 50), 30, '200 requests, general list');
  report('completion_p95_50k_relations', percentile(times, 95), 30, '200 requests, general list, first request builds the list');
}

function layout(): void {
  const tables: DiagramTable[] = Array.from({ length: 500 }, (_, i) => ({
    name: `t${String(i).padStart(3, '0')}`,
    kind: 'r',
    rowEstimate: i * 100,
    columns: Array.from({ length: 8 + (i % 10) }, (_, c) => ({
      name: `c${c}`,
      type: 'integer',
      notNull: c === 0,
      pk: c === 0,
      fk: c === 1,
    })),
  }));
  const keys: DiagramForeignKey[] = tables.slice(1).map((t, i) => ({
    name: `${t.name}_fk`,
    table: t.name,
    columns: ['c1'],
    refSchema: i % 50 === 0 ? 'other' : 'public',
    refTable: tables[Math.floor(i / 3)].name,
    refColumns: ['c0'],
  }));
  const times: number[] = [];
  for (let i = 0; i < 20; i += 1) {
    const t0 = performance.now();
    diagramLayout('public', tables, keys);
    times.push(performance.now() - t0);
  }
  report('diagram_layout_500_tables', percentile(times, 50), 200, 'median of 20 layouts');
}

await completion();
layout();
