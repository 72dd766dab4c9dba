// The catalog below a live connection: databases, schemas, object groups and objects.

import { Database, Eye, Folder, FolderOpen, Layers, Layers3, ListOrdered, SquareFunction, Table2, Type } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { formatBytes, formatCompactCount, formatCount } from '../../lib/format';
import type { ConnectionRef, DatabaseInfo, FunctionEntry, RelationEntry, SchemaInfo, TypeEntry } from '../../lib/types';
import {
  databaseKey,
  databaseNode,
  explorerStore,
  groupKey,
  isGroupOpen,
  schemaKey,
  schemaNode,
  toggleDatabase,
  toggleGroup,
  toggleSchema,
  type ObjectGroupId,
} from '../../stores/explorer/explorerStore';
import { profilesStore, type SessionRecord } from '../../stores/connections/profilesStore';
import { openTable, tabsStore } from '../../stores/tabs/tabsStore';
import { ensureGraphCatalog } from '../../stores/explorer/graphStore';
import { explorerActions, openDefinitionConsole } from '../../stores/explorer/explorerActions';
import { databaseMenu, functionMenu, relationMenu, schemaMenu, sequenceMenu, typeMenu } from './explorerMenus';
import { ExtensionsFolder } from './ExtensionsFolder';
import { menuFeatures } from './menuFeatures';
import { RowContextMenu } from './RowMenus';
import { GraphsFolder } from './GraphsFolder';
import { Marked, TreeNote, TreeRow } from './TreeRow';
import { groupWindow, nameMatches, objectGroups, objectsMatch, WINDOWED_GROUP_MIN } from './treeModel';

export interface CatalogContext {
  connection: ConnectionRef;
  session: SessionRecord;
  /** The trimmed, lower-cased search text; empty when not searching. */
  needle: string;
}

export function DatabaseRows({ ctx, depth }: { ctx: CatalogContext; depth: number }) {
  return (
    <>
      {ctx.session.databases.map((db) => (
        <DatabaseRow key={db.name} ctx={ctx} db={db} depth={depth} />
      ))}
    </>
  );
}

function DatabaseRow({ ctx, db, depth }: { ctx: CatalogContext; db: DatabaseInfo; depth: number }) {
  const { connection, session, needle } = ctx;
  const key = databaseKey(connection.id, db.name);
  const node = useStore(explorerStore, (s) => databaseNode(s, key));
  const schemaNodes = useStore(explorerStore, (s) => s.schemas);
  const searching = needle !== '';
  const visible = node.schemas.filter((s) => session.showSystemSchemas || !s.system);
  const staying = searching
    ? visible.filter(
        (s) => nameMatches(s.name, needle) || objectsMatch(schemaNodes[schemaKey(connection.id, db.name, s.name)]?.objects, needle),
      )
    : visible;
  const shownExpanded = node.expanded || (searching && staying.length > 0);

  useEffect(() => {
    if (shownExpanded) void ensureGraphCatalog(connection.id, session.sessionId, db.name);
  }, [shownExpanded, connection.id, session.sessionId, db.name]);

  const menu = () => databaseMenu(db.name, connection.name, menuFeatures, explorerActions({ connection, database: db.name }));
  return (
    <>
      <RowContextMenu entries={menu}>
        <TreeRow
          depth={depth}
          expanded={shownExpanded}
          icon={<Database size={14} />}
          label={<span className={db.name === session.defaultDatabase ? 'tree-strong' : undefined}>{db.name}</span>}
          tooltip={db.comment ?? db.name}
          trailing={db.sizeBytes !== null ? formatBytes(db.sizeBytes) : null}
          onActivate={() => void toggleDatabase(connection.id, session.sessionId, db.name)}
        />
      </RowContextMenu>
      {shownExpanded ? (
        <>
          {node.error ? (
            <TreeNote depth={depth + 1} error>
              {node.error}
            </TreeNote>
          ) : node.loading && !node.loaded ? (
            <TreeNote depth={depth + 1}>Loading…</TreeNote>
          ) : node.loaded && visible.length === 0 ? (
            <TreeNote depth={depth + 1}>No schemas</TreeNote>
          ) : null}
          {staying.map((schema) => (
            <SchemaRow key={schema.name} ctx={ctx} database={db.name} schema={schema} depth={depth + 1} />
          ))}
          <GraphsFolder ctx={ctx} database={db.name} depth={depth + 1} />
          {!searching && node.loaded ? <ExtensionsFolder ctx={ctx} database={db.name} depth={depth + 1} /> : null}
        </>
      ) : null}
    </>
  );
}

function SchemaRow({ ctx, database, schema, depth }: { ctx: CatalogContext; database: string; schema: SchemaInfo; depth: number }) {
  const { connection, session, needle } = ctx;
  const key = schemaKey(connection.id, database, schema.name);
  const node = useStore(explorerStore, (s) => schemaNode(s, key));
  const groups = useStore(explorerStore, (s) => s.groups);
  const searching = needle !== '';
  const objects = node.objects;
  const shownExpanded = node.expanded || (searching && objectsMatch(objects, needle));
  const menu = () => schemaMenu(schema.name, menuFeatures, explorerActions({ connection, database, schema: schema.name }));
  return (
    <>
      <RowContextMenu entries={menu}>
        <TreeRow
          depth={depth}
          expanded={shownExpanded}
          icon={<Layers size={14} />}
          label={<Marked text={schema.name} needle={needle} />}
          tooltip={schema.comment ?? schema.name}
          trailing={schema.system ? 'system' : null}
          onActivate={() => void toggleSchema(connection.id, session.sessionId, database, schema.name)}
        />
      </RowContextMenu>
      {shownExpanded ? (
        <>
          {node.error ? (
            <TreeNote depth={depth + 1} error>
              {node.error}
            </TreeNote>
          ) : node.loading && !node.loaded ? (
            <TreeNote depth={depth + 1}>Loading…</TreeNote>
          ) : null}
          {objects
            ? objectGroups.map((group) => {
                const all = objects[group.id] as (RelationEntry | FunctionEntry | TypeEntry)[];
                const items = searching ? all.filter((o) => nameMatches(o.name, needle)) : all;
                if (items.length === 0 && (searching || group.id !== 'tables')) return null;
                const gk = groupKey(connection.id, database, schema.name, group.id);
                const open = isGroupOpen(groups, gk) || (searching && items.length > 0);
                return (
                  <GroupRows
                    key={group.id}
                    ctx={ctx}
                    database={database}
                    schema={schema.name}
                    group={group.id}
                    label={group.label}
                    items={items}
                    open={open}
                    groupKey={gk}
                    depth={depth + 1}
                  />
                );
              })
            : null}
        </>
      ) : null}
    </>
  );
}

function GroupRows({
  ctx,
  database,
  schema,
  group,
  label,
  items,
  open,
  groupKey: gk,
  depth,
}: {
  ctx: CatalogContext;
  database: string;
  schema: string;
  group: ObjectGroupId;
  label: string;
  items: (RelationEntry | FunctionEntry | TypeEntry)[];
  open: boolean;
  groupKey: string;
  depth: number;
}) {
  const renderItem = (i: number) => {
    const item = items[i];
    if (group === 'functions') {
      const f = item as FunctionEntry;
      return <FunctionRow key={`${f.name}(${f.args})#${f.oid}`} ctx={ctx} database={database} schema={schema} fn={f} depth={depth + 1} />;
    }
    if (group === 'types')
      return <TypeRow key={item.name} ctx={ctx} database={database} schema={schema} type={item as TypeEntry} depth={depth + 1} />;
    return (
      <RelationRow
        key={item.name}
        ctx={ctx}
        database={database}
        schema={schema}
        group={group}
        entry={item as RelationEntry}
        depth={depth + 1}
      />
    );
  };
  return (
    <>
      <TreeRow
        depth={depth}
        expanded={open}
        icon={open ? <FolderOpen size={14} /> : <Folder size={14} />}
        label={label}
        trailing={String(items.length)}
        onActivate={() => toggleGroup(gk)}
      />
      {open ? (
        items.length === 0 ? (
          <TreeNote depth={depth + 1}>None</TreeNote>
        ) : items.length > WINDOWED_GROUP_MIN ? (
          <WindowedRows count={items.length} renderItem={renderItem} />
        ) : (
          items.map((_, i) => renderItem(i))
        )
      ) : null}
    </>
  );
}

/** Creates only the rows of a long group that are near the tree's view. */
function WindowedRows({ count, renderItem }: { count: number; renderItem: (i: number) => ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [measure, setMeasure] = useState({ offset: 0, height: 800 });
  useLayoutEffect(() => {
    const list = ref.current;
    const container = list?.closest<HTMLElement>('[data-tree-scroll]');
    if (!list || !container) return;
    const update = () => {
      const offset = container.getBoundingClientRect().top - list.getBoundingClientRect().top;
      const next = { offset: Math.floor(Math.max(offset, 0) / 24) * 24, height: container.clientHeight };
      setMeasure((cur) => (cur.offset === next.offset && cur.height === next.height ? cur : next));
    };
    update();
    container.addEventListener('scroll', update, { passive: true });
    let observer: ResizeObserver | null = null;
    if (typeof ResizeObserver !== 'undefined') {
      observer = new ResizeObserver(update);
      observer.observe(container);
      if (container.firstElementChild) observer.observe(container.firstElementChild);
    }
    return () => {
      container.removeEventListener('scroll', update);
      observer?.disconnect();
    };
  }, []);
  const win = groupWindow(measure.offset, measure.height, count);
  const rows: ReactNode[] = [];
  for (let i = win.start; i < win.end; i++) rows.push(renderItem(i));
  return (
    <div ref={ref} className="tree-window" data-window-count={count}>
      <div style={{ height: win.before }} aria-hidden />
      {rows}
      <div style={{ height: win.after }} aria-hidden />
    </div>
  );
}

const RELATION_ICONS: Partial<Record<ObjectGroupId, ReactNode>> = {
  tables: <Table2 size={14} />,
  views: <Eye size={14} />,
  materializedViews: <Layers3 size={14} />,
  sequences: <ListOrdered size={14} />,
};

function RelationRow({
  ctx,
  database,
  schema,
  group,
  entry,
  depth,
}: {
  ctx: CatalogContext;
  database: string;
  schema: string;
  group: ObjectGroupId;
  entry: RelationEntry;
  depth: number;
}) {
  const { connection, session, needle } = ctx;
  const selected = useStore(tabsStore, (s) => {
    const tab = s.tabs.find((t) => t.id === s.activeTabId);
    return (
      !!tab &&
      tab.kind === 'table' &&
      tab.connection.id === connection.id &&
      tab.database === database &&
      tab.schema === schema &&
      tab.table === entry.name
    );
  });
  let trailing: ReactNode = null;
  if (entry.kind === 'p') trailing = 'partitioned';
  else if (entry.kind === 'f') trailing = 'foreign';
  else if ((group === 'tables' || group === 'materializedViews') && entry.rowEstimate !== null) {
    trailing = <span title={`About ${formatCount(entry.rowEstimate)} rows`}>{formatCompactCount(entry.rowEstimate)}</span>;
  }
  const isSequence = group === 'sequences';
  const activate = isSequence
    ? () => void openDefinitionConsole(connection, session.sessionId, database, schema, entry.name, 'sequence')
    : () => void openTable(session.sessionId, connection, database, schema, entry.name, entry.kind);
  const menu = () => {
    const actions = explorerActions({
      connection,
      database,
      schema,
      name: entry.name,
      kind: entry.kind,
      definitionKind: isSequence ? 'sequence' : 'table',
    });
    if (isSequence) return sequenceMenu(schema, entry.name, actions);
    const readOnly = profilesStore.getState().sessions[connection.id]?.readOnly ?? false;
    return relationMenu({ schema, name: entry.name, kind: entry.kind, readOnly }, menuFeatures, actions);
  };
  return (
    <RowContextMenu entries={menu}>
      <TreeRow
        depth={depth}
        icon={RELATION_ICONS[group]}
        label={<Marked text={entry.name} needle={needle} />}
        tooltip={entry.comment ? `${entry.name}: ${entry.comment}` : entry.name}
        trailing={trailing}
        selected={selected}
        onActivate={activate}
      />
    </RowContextMenu>
  );
}

interface ObjectRowProps {
  ctx: CatalogContext;
  database: string;
  schema: string;
  depth: number;
}

function FunctionRow({ ctx, database, schema, fn, depth }: ObjectRowProps & { fn: FunctionEntry }) {
  const { connection, session, needle } = ctx;
  const trailing = fn.kind === 'p' ? 'procedure' : fn.kind === 'a' ? 'aggregate' : null;
  const menu = () =>
    functionMenu(
      schema,
      fn.name,
      fn.args,
      explorerActions({ connection, database, schema, name: fn.name, definitionKind: 'function', functionOid: fn.oid }),
    );
  return (
    <RowContextMenu entries={menu}>
      <TreeRow
        depth={depth}
        icon={<SquareFunction size={14} />}
        label={
          <>
            <Marked text={fn.name} needle={needle} />
            <span className="tree-args">({fn.args})</span>
          </>
        }
        tooltip={`${fn.name}(${fn.args})${fn.returns ? ` → ${fn.returns}` : ''}`}
        trailing={trailing}
        onActivate={() => void openDefinitionConsole(connection, session.sessionId, database, schema, fn.name, 'function', fn.oid)}
      />
    </RowContextMenu>
  );
}

const TYPE_WORDS: Record<string, string> = { e: 'enum', c: 'composite', d: 'domain', r: 'range' };

function TypeRow({ ctx, database, schema, type, depth }: ObjectRowProps & { type: TypeEntry }) {
  const { connection, session } = ctx;
  const menu = () => typeMenu(type.name, explorerActions({ connection, database, schema, name: type.name, definitionKind: 'type' }));
  return (
    <RowContextMenu entries={menu}>
      <TreeRow
        depth={depth}
        icon={<Type size={14} />}
        label={type.name}
        tooltip={type.name}
        trailing={TYPE_WORDS[type.kind] ?? null}
        onActivate={() => void openDefinitionConsole(connection, session.sessionId, database, schema, type.name, 'type')}
      />
    </RowContextMenu>
  );
}
