// The Graphs folder of a database: AGE graphs with their labels, and SQL property graphs.

import { ArrowRight, Circle, Folder, FolderOpen, Share2, Waypoints } from 'lucide-react';
import { useStore } from 'zustand';
import { formatCompactCount, formatCount } from '../../lib/format';
import type { GraphInfo, GraphLabel, PropertyGraphInfo } from '../../lib/types';
import { databaseKey } from '../../stores/explorer/explorerStore';
import { graphKey, graphNode, graphsFolderKey, graphStore, isGraphKeyOpen, toggleGraphKey } from '../../stores/explorer/graphStore';
import { graphQueryScript, labelQueryScript, propertyGraphQueryScript } from '../../lib/cypher';
import { explorerActions, openScriptConsole } from '../../stores/explorer/explorerActions';
import type { CatalogContext } from './CatalogRows';
import { graphMenu, labelMenu, propertyGraphMenu } from './explorerMenus';
import { RowContextMenu } from './RowMenus';
import { Marked, TreeNote, TreeRow } from './TreeRow';
import { nameMatches } from './treeModel';

function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

export function graphTooltip(graph: GraphInfo): string {
  const vertices = graph.labels.filter((l) => l.kind === 'v').length;
  const edges = graph.labels.filter((l) => l.kind === 'e').length;
  return `${graph.name}: ${plural(vertices, 'vertex label')}, ${plural(edges, 'edge label')}`;
}

export function GraphsFolder({ ctx, database, depth }: { ctx: CatalogContext; database: string; depth: number }) {
  const dbKey = databaseKey(ctx.connection.id, database);
  const catalog = useStore(graphStore, (s) => graphNode(s, dbKey).catalog);
  const openMap = useStore(graphStore, (s) => s.open);
  const needle = ctx.needle;
  const searching = needle !== '';
  if (!catalog) return null;
  if (!catalog.age && catalog.propertyGraphs.length === 0) return null;
  const labelMatches = (g: GraphInfo) => g.labels.some((l) => nameMatches(l.name, needle));
  const graphs = searching ? catalog.graphs.filter((g) => nameMatches(g.name, needle) || labelMatches(g)) : catalog.graphs;
  const propertyGraphs = searching ? catalog.propertyGraphs.filter((p) => nameMatches(p.name, needle)) : catalog.propertyGraphs;
  const shown = graphs.length + propertyGraphs.length;
  if (searching && shown === 0) return null;
  const folderKey = graphsFolderKey(dbKey);
  const open = isGraphKeyOpen({ nodes: {}, open: openMap }, folderKey) || (searching && shown > 0);
  return (
    <>
      <TreeRow
        depth={depth}
        expanded={open}
        icon={open ? <FolderOpen size={14} /> : <Folder size={14} />}
        label="Graphs"
        trailing={String(shown)}
        onActivate={() => toggleGraphKey(folderKey)}
      />
      {open ? (
        <>
          {graphs.map((g) => (
            <GraphRow key={g.name} ctx={ctx} database={database} graph={g} dbKey={dbKey} openMap={openMap} depth={depth + 1} />
          ))}
          {propertyGraphs.map((p) => (
            <PropertyGraphRow key={`${p.schema}.${p.name}`} ctx={ctx} database={database} graph={p} depth={depth + 1} />
          ))}
          {shown === 0 ? <TreeNote depth={depth + 1}>None</TreeNote> : null}
        </>
      ) : null}
    </>
  );
}

function GraphRow({
  ctx,
  database,
  graph,
  dbKey,
  openMap,
  depth,
}: {
  ctx: CatalogContext;
  database: string;
  graph: GraphInfo;
  dbKey: string;
  openMap: Record<string, boolean>;
  depth: number;
}) {
  const { connection, needle } = ctx;
  const menu = () => graphMenu(graph.name, explorerActions({ connection, database, script: graphQueryScript(graph.name) }));
  const key = graphKey(dbKey, graph.name);
  const searching = needle !== '';
  const labels = searching && !nameMatches(graph.name, needle) ? graph.labels.filter((l) => nameMatches(l.name, needle)) : graph.labels;
  const open = isGraphKeyOpen({ nodes: {}, open: openMap }, key) || (searching && labels.length > 0);
  return (
    <>
      <RowContextMenu entries={menu}>
        <TreeRow
          depth={depth}
          expanded={open}
          icon={<Share2 size={14} />}
          label={<Marked text={graph.name} needle={needle} />}
          tooltip={graphTooltip(graph)}
          trailing={String(graph.labels.length)}
          onActivate={() => toggleGraphKey(key)}
        />
      </RowContextMenu>
      {open ? (
        labels.length === 0 ? (
          <TreeNote depth={depth + 1}>No labels yet</TreeNote>
        ) : (
          labels.map((l) => (
            <LabelRow key={`${l.kind}:${l.name}`} ctx={ctx} database={database} graph={graph.name} label={l} depth={depth + 1} />
          ))
        )
      ) : null}
    </>
  );
}

function LabelRow({
  ctx,
  database,
  graph,
  label,
  depth,
}: {
  ctx: CatalogContext;
  database: string;
  graph: string;
  label: GraphLabel;
  depth: number;
}) {
  const { connection, needle } = ctx;
  const vertex = label.kind === 'v';
  const script = () => labelQueryScript(graph, label.name, label.kind);
  const menu = () => labelMenu(graph, label.name, label.kind, explorerActions({ connection, database, script: script() }));
  const estimate =
    label.rowEstimate !== null ? (
      <span title={`About ${formatCount(label.rowEstimate)} ${vertex ? 'vertices' : 'edges'}`}>
        {formatCompactCount(label.rowEstimate)}
      </span>
    ) : null;
  return (
    <RowContextMenu entries={menu}>
      <TreeRow
        depth={depth}
        icon={vertex ? <Circle size={12} /> : <ArrowRight size={14} />}
        label={<Marked text={label.name} needle={needle} />}
        tooltip={`${vertex ? 'Vertex' : 'Edge'} label ${label.name}`}
        trailing={estimate}
        onActivate={() => openScriptConsole(connection, database, script())}
      />
    </RowContextMenu>
  );
}

function PropertyGraphRow({
  ctx,
  database,
  graph,
  depth,
}: {
  ctx: CatalogContext;
  database: string;
  graph: PropertyGraphInfo;
  depth: number;
}) {
  const { connection } = ctx;
  const qualified = `${graph.schema}.${graph.name}`;
  const script = () => propertyGraphQueryScript(graph.schema, graph.name);
  const menu = () => propertyGraphMenu(graph.schema, graph.name, explorerActions({ connection, database, script: script() }));
  return (
    <RowContextMenu entries={menu}>
      <TreeRow
        depth={depth}
        icon={<Waypoints size={14} />}
        label={graph.name}
        tooltip={graph.elements.length > 0 ? `${qualified}: ${graph.elements.join(', ')}` : qualified}
        trailing="property graph"
        onActivate={() => openScriptConsole(connection, database, script())}
      />
    </RowContextMenu>
  );
}
