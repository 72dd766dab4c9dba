// The row panel beside the rows: every column of the selected row with editing, the
// rows it references and the rows that reference it.

import { Copy, KeyRound, Link2 } from 'lucide-react';
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { toast } from 'sonner';
import { useStore } from 'zustand';
import { agtypePretty } from '../../lib/cypherAgtype';
import { parseVectorType, vectorFullText } from '../../lib/pgvector';
import type { BrowsePage, ConstraintInfo, IncomingKey } from '../../lib/types';
import { editCell, lookupRows, openTable, type TableTab } from '../../stores/tabs/tabsStore';
import { setInspectorWidth, uiStore } from '../../stores/layout/uiStore';
import { boolFromText, cellKind, cellKindColor, copyText, rowJson } from '../grid/cells';
import { Button } from '../ui/Button';
import { matchCondition, prettyJson, previewColumns, referenceKeys, singleColumnForeignKeys } from './matchCondition';

const DEFAULT_WIDTH = 380;
const clampWidth = (w: number) => Math.round(Math.min(640, Math.max(280, w)));

type Lookup = { state: 'loading' } | { state: 'error'; text: string } | { state: 'done'; page: BrowsePage };

/** Looks rows up through the tabs store; answers that arrive after the condition changed are dropped. */
function useLookup(sessionId: string, database: string, schema: string, table: string, where: string | null, limit: number): Lookup | null {
  const [result, setResult] = useState<Lookup | null>(null);
  useEffect(() => {
    if (where === null) {
      setResult(null);
      return undefined;
    }
    let live = true;
    setResult({ state: 'loading' });
    lookupRows(sessionId, database, schema, table, where, limit)
      .then((page) => live && setResult({ state: 'done', page }))
      .catch((err) => live && setResult({ state: 'error', text: String(err) }));
    return () => {
      live = false;
    };
  }, [sessionId, database, schema, table, where, limit]);
  return result;
}

function ReferenceCard({
  tab,
  sessionId,
  fk,
  values,
}: {
  tab: TableTab;
  sessionId: string;
  fk: ConstraintInfo;
  values: (string | null)[];
}) {
  const allNull = values.every((v) => v === null);
  const condition = matchCondition(fk.refColumns ?? [], values);
  const lookup = useLookup(sessionId, tab.database, fk.refSchema!, fk.refTable!, allNull ? null : condition, 1);
  const open = () => void openTable(sessionId, tab.connection, tab.database, fk.refSchema!, fk.refTable!, 'r', { where: condition });
  let body;
  if (allNull) body = <div className="row-card-note">NULL: references nothing</div>;
  else if (!lookup || lookup.state === 'loading') body = <div className="row-card-note">Loading…</div>;
  else if (lookup.state === 'error') body = <div className="row-card-note text-danger">{lookup.text}</div>;
  else if (lookup.page.rows.length === 0) body = <div className="row-card-note">No matching row</div>;
  else {
    const names = lookup.page.columns.map((c) => c.name);
    const row = lookup.page.rows[0];
    body = (
      <div className="row-card-values">
        {previewColumns(names, fk.refColumns ?? []).map((i) => (
          <div key={i}>
            <span className="row-card-name">{names[i]}</span> {row[i] === null ? <span className="cell-null">NULL</span> : row[i]}
          </div>
        ))}
      </div>
    );
  }
  return (
    <div className="row-card">
      <Button size="sm" variant="link" disabled={allNull} title={`Open ${fk.refSchema}.${fk.refTable} where ${condition}`} onClick={open}>
        {(fk.columns ?? []).join(', ')} → {fk.refTable}
      </Button>
      {body}
    </div>
  );
}

function IncomingCard({
  tab,
  sessionId,
  incoming,
  values,
}: {
  tab: TableTab;
  sessionId: string;
  incoming: IncomingKey;
  values: (string | null)[];
}) {
  const [open, setOpen] = useState(false);
  const condition = matchCondition(incoming.columns, values);
  const lookup = useLookup(sessionId, tab.database, incoming.schema, incoming.table, open ? condition : null, 5);
  const label = incoming.schema === tab.schema ? incoming.table : `${incoming.schema}.${incoming.table}`;
  const go = () => void openTable(sessionId, tab.connection, tab.database, incoming.schema, incoming.table, 'r', { where: condition });
  let body = null;
  if (open) {
    if (!lookup || lookup.state === 'loading') body = <div className="row-card-note">Loading…</div>;
    else if (lookup.state === 'error') body = <div className="row-card-note text-danger">{lookup.text}</div>;
    else if (lookup.page.rows.length === 0) body = <div className="row-card-note">No rows</div>;
    else {
      const names = lookup.page.columns.map((c) => c.name);
      const shown = previewColumns(names, incoming.columns);
      body = (
        <>
          <table className="row-card-table">
            <tbody>
              {lookup.page.rows.map((r, k) => (
                <tr key={k}>
                  {shown.map((i) => (
                    <td key={i}>{r[i] === null ? <span className="cell-null">NULL</span> : r[i]}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
          <Button size="sm" variant="link" onClick={go}>
            Open {lookup.page.hasMore ? 'all' : 'them'} in {incoming.table}
          </Button>
        </>
      );
    }
  }
  return (
    <details className="row-card" onToggle={(e) => setOpen((e.currentTarget as HTMLDetailsElement).open)}>
      <summary>
        {label}
        <span className="row-card-dim">.{incoming.columns.join(', ')}</span>
      </summary>
      {body}
    </details>
  );
}

function PanelEditor({
  initial,
  multiline,
  onKeep,
  onCancel,
}: {
  initial: string;
  multiline: boolean;
  onKeep: (v: string | null) => void;
  onCancel: () => void;
}) {
  const [text, setText] = useState(initial);
  const done = useRef(false);
  const finish = (f: () => void) => {
    if (done.current) return;
    done.current = true;
    f();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    e.stopPropagation();
    const mod = e.ctrlKey || e.metaKey;
    if (e.key === 'Escape') finish(onCancel);
    else if (e.key === 'Enter' && mod && e.shiftKey) finish(() => onKeep(null));
    else if (e.key === 'Enter' && (multiline ? mod : true)) finish(() => onKeep(text));
    else return;
    e.preventDefault();
  };
  const props = {
    autoFocus: true,
    value: text,
    className: 'row-editor data-text',
    'aria-label': 'Value',
    onChange: (e: { target: { value: string } }) => setText(e.target.value),
    onKeyDown,
    onBlur: () => finish(() => (text !== initial ? onKeep(text) : onCancel())),
  };
  return multiline ? (
    <textarea
      {...props}
      rows={Math.min(12, initial.split('\n').length + 1)}
      title="Ctrl+Enter keeps, Escape cancels, Ctrl+Shift+Enter sets NULL"
    />
  ) : (
    <input {...props} title="Enter keeps, Escape cancels, Ctrl+Shift+Enter sets NULL" />
  );
}

export function RowPanel({
  tab,
  sessionId,
  readOnly,
  editable,
  stacked,
  windowWidth,
}: {
  tab: TableTab;
  sessionId: string;
  readOnly: boolean;
  editable: boolean;
  stacked: boolean;
  windowWidth: number;
}) {
  const stored = useStore(uiStore, (s) => s.inspectorWidth);
  const [editingCol, setEditingCol] = useState<string | null>(null);
  const drag = useRef<{ x: number; w: number } | null>(null);
  useEffect(() => setEditingCol(null), [tab.selectedRow]);

  const page = tab.page!;
  const index = tab.selectedRow;
  const width = windowWidth <= 1179 && stored === DEFAULT_WIDTH ? 320 : stored;
  const style = stacked ? { height: '45%' } : { width };

  const separator = stacked ? null : (
    <div
      className="row-panel-resizer"
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize row panel"
      tabIndex={0}
      title="Drag to resize - double-click to reset"
      onPointerDown={(e: PointerEvent<HTMLDivElement>) => {
        if (e.button !== 0) return;
        e.currentTarget.setPointerCapture(e.pointerId);
        drag.current = { x: e.clientX, w: width };
      }}
      onPointerMove={(e) => {
        if (drag.current) setInspectorWidth(clampWidth(drag.current.w - (e.clientX - drag.current.x)));
      }}
      onPointerUp={() => {
        drag.current = null;
      }}
      onDoubleClick={() => setInspectorWidth(DEFAULT_WIDTH)}
      onKeyDown={(e) => {
        if (e.key === 'ArrowLeft') setInspectorWidth(clampWidth(width + 16));
        else if (e.key === 'ArrowRight') setInspectorWidth(clampWidth(width - 16));
      }}
    />
  );

  if (index === null || index >= page.rows.length) {
    return (
      <aside className={`row-panel ${stacked ? 'is-stacked' : ''}`} style={style} aria-label="Row">
        {separator}
        <div className="row-panel-empty">Select a row to see all of its columns and the rows it relates to.</div>
      </aside>
    );
  }

  const info = tab.info;
  const loaded = page.rows[index];
  const edits = tab.edits.get(index);
  const deleted = tab.deleted.includes(index);
  const names = page.columns.map((c) => c.name);
  const valueOf = (column: string): string | null => {
    if (edits?.has(column)) return edits.get(column) ?? null;
    const i = names.indexOf(column);
    return i < 0 ? null : loaded[i];
  };
  const loadedOf = (column: string): string | null => {
    const i = names.indexOf(column);
    return i < 0 ? null : loaded[i];
  };
  const keyCols = info?.rowKey ?? [];
  const fks = singleColumnForeignKeys(info);
  const identity =
    keyCols.length > 0
      ? `${tab.table}. ${keyCols.map((c) => `${c} = ${loadedOf(c) ?? 'NULL'}`).join(', ')}`
      : `${tab.table} · row ${tab.offset + index + 1}`;
  const canEdit = editable && !deleted;
  const references = referenceKeys(info);
  const incoming = keyCols.length > 0 ? (info?.referencedBy ?? []) : [];

  return (
    <aside className={`row-panel ${stacked ? 'is-stacked' : ''}`} style={style} aria-label="Row">
      {separator}
      <div className="row-panel-scroll">
        <div className="row-panel-head">
          <strong>Row</strong>
          <span className="row-panel-id">{identity}</span>
          <Button size="sm" variant="ghost" onClick={() => void copyText(rowJson(page.columns, loaded))}>
            <Copy size={12} aria-hidden /> Copy as JSON
          </Button>
        </div>
        <h4 className="row-panel-section">
          Columns <span className="row-panel-count">{page.columns.length}</span>
        </h4>
        <div className="row-panel-columns">
          {page.columns.map((c) => {
            const ci = info?.columns.find((x) => x.name === c.name);
            const kind = cellKind(c.typeOid, c.typeName, ci);
            const value = valueOf(c.name);
            const edited = edits?.has(c.name) ?? false;
            let shown;
            if (editingCol === c.name) {
              const initial = value === null ? '' : kind === 'bool' ? (value === 't' ? 'true' : value === 'f' ? 'false' : value) : value;
              shown = (
                <PanelEditor
                  initial={initial}
                  multiline={kind === 'json' || kind === 'agtype' || initial.includes('\n')}
                  onKeep={(v) => {
                    setEditingCol(null);
                    editCell(tab.id, index, c.name, v !== null && kind === 'bool' ? boolFromText(v) : v);
                  }}
                  onCancel={() => setEditingCol(null)}
                />
              );
            } else if (value === null) {
              shown = <span className="cell-null">NULL</span>;
            } else if (kind === 'json') {
              shown = <pre className="row-value-pre">{prettyJson(value)}</pre>;
            } else if (kind === 'agtype') {
              shown = <pre className="row-value-pre">{agtypePretty(value)}</pre>;
            } else if (kind === 'vector') {
              const type = parseVectorType(c.typeName);
              const full = type ? vectorFullText(type, value) : null;
              shown = full ? (
                <div className="row-vector">
                  <div className="row-vector-head">
                    <span className="cell-tag">{full.tag}</span>
                    <Button
                      size="sm"
                      variant="ghost"
                      onClick={() =>
                        navigator.clipboard
                          .writeText(value)
                          .then(() => toast.success('Copied the vector'))
                          .catch((err) => toast.error("Couldn't copy the vector", { description: String(err) }))
                      }
                    >
                      Copy the vector
                    </Button>
                  </div>
                  <div className="row-value-pre">{full.text}</div>
                </div>
              ) : (
                <span className="cell-number">{value}</span>
              );
            } else if (kind === 'bool') {
              shown = <span className="cell-keyword">{value === 't' ? 'true' : value === 'f' ? 'false' : value}</span>;
            } else {
              shown = <span className={kind === 'text' ? 'cell-string' : cellKindColor(kind)}>{value}</span>;
            }
            const was = loadedOf(c.name);
            return (
              <div key={c.name} className="row-column">
                <span className="row-column-name">
                  {keyCols.includes(c.name) ? (
                    <KeyRound size={11} className="text-keyword" aria-label="Key" />
                  ) : fks.has(c.name) ? (
                    <Link2 size={11} className="text-accent" aria-label="Foreign key" />
                  ) : null}
                  {c.name}
                </span>
                <span
                  className={`row-column-value ${edited ? 'is-edited' : ''}`}
                  title={edited ? `Was: ${was ?? 'NULL'}` : canEdit ? 'Double-click to edit' : undefined}
                  onDoubleClick={canEdit && editingCol !== c.name ? () => setEditingCol(c.name) : undefined}
                >
                  {shown}
                </span>
                <span className="row-column-type" title={ci?.comment ?? undefined}>
                  {c.typeName}
                </span>
              </div>
            );
          })}
        </div>
        {references.length > 0 ? (
          <>
            <h4 className="row-panel-section">
              References <span className="row-panel-count">{references.length}</span>
            </h4>
            {references.map((fk) => (
              <ReferenceCard key={fk.name} tab={tab} sessionId={sessionId} fk={fk} values={(fk.columns ?? []).map(valueOf)} />
            ))}
          </>
        ) : null}
        {incoming.length > 0 ? (
          <>
            <h4 className="row-panel-section">
              Referenced by <span className="row-panel-count">{incoming.length}</span>
            </h4>
            {incoming.map((k) => (
              <IncomingCard
                key={`${k.schema}.${k.table}.${k.name}`}
                tab={tab}
                sessionId={sessionId}
                incoming={k}
                values={k.refColumns.map(loadedOf)}
              />
            ))}
          </>
        ) : null}
        <div className="row-panel-foot">
          {canEdit
            ? 'Double-click a value to edit · edits wait for Commit'
            : readOnly
              ? 'Read-only connection'
              : info && info.rowKey.length === 0
                ? 'Read-only: no primary or unique key to find this row by'
                : 'Read-only'}
        </div>
      </div>
    </aside>
  );
}
