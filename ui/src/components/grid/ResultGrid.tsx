// Rows of a query answer or a browsed page: typed cells, row numbers, keyboard row
// selection, copy actions and, when the caller allows it, in-place editing. Beyond
// 100 rows only the rows in view are drawn.

import { KeyRound, Link2 } from 'lucide-react';
import { flushSync } from 'react-dom';
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import type { ColumnInfo, ResultColumn, Row } from '../../lib/types';
import { ContextMenu, type MenuEntry } from '../ui/Menus';
import type { ForeignTarget } from '../table/matchCondition';
import { CellEditor } from './CellEditor';
import {
  boolFromText,
  cellDisplay,
  cellKind,
  cellKindColor,
  copyText,
  DEFAULT_ROW_HEIGHT,
  gridWindow,
  revealScrollTop,
  rowJson,
  rowKeys,
  type CellKind,
  type RowKeys,
} from './cells';
import './grid.css';

export type CellValues = Map<string, string | null>;

export interface GridEditing {
  edits: Map<number, CellValues>;
  deleted: number[];
  inserted: CellValues[];
  onEdit: (row: number, column: string, value: string | null) => void;
  onRevert: (row: number, column: string) => void;
  /** `undefined` puts the column of the new row back to DEFAULT. */
  onEditNew: (index: number, column: string, value: string | null | undefined) => void;
  onRemoveNew: (index: number) => void;
  onToggleDeleted: (rows: number[]) => void;
}

export interface ResultGridProps {
  columns: ResultColumn[];
  rows: Row[];
  columnInfo?: Map<string, ColumnInfo>;
  keyColumns?: Set<string>;
  foreignKeys?: Map<string, ForeignTarget>;
  onFollow?: (target: ForeignTarget, value: string) => void;
  selectedRow?: number | null;
  onSelectRow?: (index: number | null) => void;
  editing?: GridEditing;
  rowOffset?: number;
  fade?: boolean;
  label: string;
}

const HEADER_HEIGHT = 30;
/** The cell editor's least width (grid.css) and the cell's right border. */
const EDITOR_MIN_WIDTH = 121;

/** The cell of the grid an event happened in. */
function cellOf(target: EventTarget): { row: number; col: number } | null {
  const td = (target as Element).closest?.('td[data-col]');
  const tr = td?.closest('tr[data-row]');
  return td && tr ? { row: Number(tr.getAttribute('data-row')), col: Number(td.getAttribute('data-col')) } : null;
}

interface Cell {
  row: number;
  col: number;
}

interface RowModel {
  index: number;
  isNew: boolean;
  values: (string | null | undefined)[];
  loaded: Row | null;
  edits: CellValues | undefined;
  deleted: boolean;
}

function headerTitle(c: ResultColumn, info: ColumnInfo | undefined, fk: ForeignTarget | undefined): string {
  let t = `${c.name} ${c.typeName}`;
  if (info && !info.nullable) t += ' NOT NULL';
  if (fk) t += ` → ${fk.schema}.${fk.table}(${fk.column})`;
  if (info?.comment) t += `\n${info.comment}`;
  return t;
}

/** What every cell of a column shares, worked out once per change of columns. */
interface ColumnLook {
  name: string;
  kind: CellKind;
  typeName: string;
  className: string;
  foreignKey: ForeignTarget | undefined;
}

interface GridRowProps {
  model: RowModel;
  looks: ColumnLook[];
  followable: boolean;
  selected: boolean;
  editingCol: number | null;
  actions: RowActions;
}

interface RowActions {
  select: (row: number) => void;
  openEditor: (cell: Cell) => void;
  follow: (target: ForeignTarget, value: string) => void;
  keep: (cell: Cell, value: string | null) => void;
  closeEditor: () => void;
}

function editorInitial(kind: CellKind, value: string | null | undefined): string {
  if (value === null || value === undefined) return '';
  if (kind === 'bool') return value === 't' ? 'true' : value === 'f' ? 'false' : value;
  return value;
}

function sameRow(a: GridRowProps, b: GridRowProps): boolean {
  const m = a.model;
  const n = b.model;
  return (
    m.index === n.index &&
    m.isNew === n.isNew &&
    m.values === n.values &&
    m.loaded === n.loaded &&
    m.edits === n.edits &&
    m.deleted === n.deleted &&
    a.looks === b.looks &&
    a.followable === b.followable &&
    a.selected === b.selected &&
    a.editingCol === b.editingCol &&
    a.actions === b.actions
  );
}

const GridRow = memo(function GridRow({ model, looks, followable, selected, editingCol, actions }: GridRowProps) {
  const { index, isNew, values, loaded, edits, deleted } = model;
  const classes = ['grid-row', selected ? 'is-selected' : '', isNew ? 'is-new' : '', deleted ? 'is-deleted' : ''].join(' ');
  return (
    <tr
      className={classes}
      aria-selected={selected || undefined}
      data-row={index}
      onClick={isNew ? undefined : () => actions.select(index)}
    >
      <td className="grid-rownum" />
      {looks.map((c, col) => {
        const kind = c.kind;
        if (editingCol === col) {
          return (
            <td key={col} className="grid-cell is-editing">
              <CellEditor
                initial={editorInitial(kind, values[col])}
                onKeep={(v) => actions.keep({ row: index, col }, v)}
                onCancel={actions.closeEditor}
              />
            </td>
          );
        }
        const value = values[col];
        const edited = !isNew && edits?.has(c.name);
        const fk = c.foreignKey;
        let title: string | undefined;
        let content;
        let cls = c.className;
        if (edited) {
          const was = loaded?.[col];
          title = `Was: ${was === null || was === undefined ? 'NULL' : was}`;
          cls += ' is-edited';
        }
        if (value === undefined) {
          content = <span className="cell-null">DEFAULT</span>;
        } else if (value === null) {
          content = <span className="cell-null">NULL</span>;
        } else if (fk && followable && !isNew) {
          const shown = cellDisplay('text', value).text;
          content = (
            <button
              type="button"
              className="cell-link"
              title={`Go to ${fk.schema}.${fk.table} where ${fk.column} = ${value}`}
              onClick={(e) => {
                e.stopPropagation();
                actions.follow(fk, value);
              }}
            >
              {shown}
            </button>
          );
        } else {
          const d = cellDisplay(kind, value, c.typeName);
          content = d.tag ? (
            <>
              {d.text} <span className="cell-tag">{d.tag}</span>
            </>
          ) : (
            d.text
          );
          if (!title && value.length > 60) title = value.slice(0, 2000);
        }
        return (
          <td key={col} className={cls} title={title} data-col={col}>
            {content}
          </td>
        );
      })}
    </tr>
  );
}, sameRow);

interface RowNumbersProps {
  rows: RowModel[];
  keys: Map<number, number>;
  rowOffset: number;
  selectedRow: number | null;
  top: number;
  rowHeight: number;
  actions: RowActions;
}

/**
 * The row numbers of the drawn rows, in one column that stays at the left edge. One sticky box for
 * the whole column, not a sticky cell in every row: the browser composites each sticky box on its own,
 * and a layer a row costs more than the rows themselves while scrolling.
 */
function RowNumbers({ rows, keys, rowOffset, selectedRow, top, rowHeight, actions }: RowNumbersProps) {
  return (
    <div className="grid-numbers" aria-hidden>
      <div className="grid-numbers-list">
        {rows.map((m) => {
          const selected = !m.isNew && selectedRow === m.index;
          // Each number at its row's own place: a number that stays drawn while the rows scroll does not move.
          return (
            <div
              key={keys.get(m.index)}
              className={selected ? 'grid-num tabular is-selected' : 'grid-num tabular'}
              style={{ top: top + m.index * rowHeight, height: rowHeight }}
              onClick={m.isNew ? undefined : () => actions.select(m.index)}
            >
              {m.isNew ? (
                <span className="text-ok">+</span>
              ) : (
                <>
                  {m.deleted ? (
                    <span className="grid-dot dot-danger" title="Will be deleted" />
                  ) : m.edits && m.edits.size > 0 ? (
                    <span className="grid-dot dot-warn" title="Changed, not committed" />
                  ) : null}
                  {rowOffset + m.index + 1}
                </>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function ResultGrid({
  columns,
  rows,
  columnInfo,
  keyColumns,
  foreignKeys,
  onFollow,
  selectedRow = null,
  onSelectRow,
  editing,
  rowOffset = 0,
  fade = false,
  label,
}: ResultGridProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const head = useRef<HTMLTableSectionElement>(null);
  // The first drawn row, whose height places the row numbers (read from the page, so that no row has to
  // redraw when another becomes the first).
  const firstRow = () => scroller.current?.querySelector('tr[data-row]') ?? null;
  const [viewport, setViewport] = useState({ top: 0, height: 800 });
  const [rowHeight, setRowHeight] = useState(DEFAULT_ROW_HEIGHT);
  const [headerHeight, setHeaderHeight] = useState(HEADER_HEIGHT);
  const [scrollbar, setScrollbar] = useState(0);
  const [editingCell, setEditingCell] = useState<Cell | null>(null);
  const menuCell = useRef<Cell | null>(null);

  const kinds = useMemo(() => columns.map((c) => cellKind(c.typeOid, c.typeName, columnInfo?.get(c.name))), [columns, columnInfo]);
  const looks = useMemo<ColumnLook[]>(
    () =>
      columns.map((c, col) => ({
        name: c.name,
        kind: kinds[col],
        typeName: c.typeName,
        className: `grid-cell ${cellKindColor(kinds[col])}${kinds[col] === 'number' ? ' is-number' : ''}`,
        foreignKey: foreignKeys?.get(c.name),
      })),
    [columns, kinds, foreignKeys],
  );
  const inserted = editing?.inserted ?? [];
  const total = rows.length + inserted.length;
  const deletedSet = useMemo(() => new Set(editing?.deleted ?? []), [editing?.deleted]);

  // The open editor closes whenever the rows change.
  useEffect(() => setEditingCell(null), [rows]);

  const win = gridWindow(total, viewport.top, viewport.height, rowHeight);
  // What the last commit drew, for the scroll handler to tell whether a frame needs new rows, and the
  // element keys of its rows.
  const shown = useRef({ total, rowHeight, start: win.start, end: win.end });
  const keyed = useRef<RowKeys>({ keys: new Map(), next: 0 });
  const keys = rowKeys(keyed.current, win.start, win.end);
  useLayoutEffect(() => {
    shown.current = { total, rowHeight, start: win.start, end: win.end };
    keyed.current = keys;
  });

  // Column widths: the browser's own for the first rows drawn of a result, then kept, so that columns do
  // not change width while the rows scroll and a scroll lays out only the rows it draws. Measured anew
  // for new rows or columns, and once the web fonts have loaded.
  const [widths, setWidths] = useState<{ columns: ResultColumn[]; rows: Row[]; px: number[] } | null>(null);
  const frozen = widths && widths.columns === columns && widths.rows === rows ? widths.px : null;
  useLayoutEffect(() => {
    if (frozen || total === 0) return;
    const cells = head.current?.rows[0]?.cells;
    if (!cells) return;
    const px = Array.from(cells, (c) => c.getBoundingClientRect().width);
    // a grid that is not laid out (a hidden tab) has no widths yet
    if (px.some((w) => w <= 0)) return;
    setWidths({ columns, rows, px });
    // the viewport changes when a hidden grid is laid out
  }, [frozen, total, columns, rows, viewport]);
  useEffect(() => {
    const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
    if (!fonts?.addEventListener) return undefined;
    const forget = () => setWidths(null);
    fonts.addEventListener('loadingdone', forget);
    return () => fonts.removeEventListener('loadingdone', forget);
  }, []);
  // the column of an open editor is at least as wide as the editor
  const colWidths = frozen?.map((w, i) => (editingCell && editingCell.col === i - 1 ? Math.max(w, EDITOR_MIN_WIDTH) : w));

  // Reads the scroll position and draws the rows it shows, before this frame is painted, when they
  // differ from the rows drawn.
  const follow = useCallback((sync: boolean) => {
    const el = scroller.current;
    if (!el) return;
    const next = { top: el.scrollTop, height: el.clientHeight || 800 };
    const s = shown.current;
    const w = gridWindow(s.total, next.top, next.height, s.rowHeight);
    if (w.start === s.start && w.end === s.end) return;
    if (sync) flushSync(() => setViewport(next));
    else setViewport(next);
  }, []);

  const measure = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    setViewport({ top: el.scrollTop, height: el.clientHeight || 800 });
    const h = firstRow()?.getBoundingClientRect().height;
    if (h) setRowHeight(h);
    const hh = head.current?.getBoundingClientRect().height;
    if (hh) setHeaderHeight(hh);
    setScrollbar(el.offsetWidth - el.clientWidth);
  }, []);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return undefined;
    // At most one update a frame, in an animation frame callback: it runs after the scroll events of
    // the frame and before the frame is painted.
    let frame = 0;
    const onFrame = () => {
      frame = 0;
      follow(true);
    };
    const onScroll = () => {
      if (frame === 0) frame = requestAnimationFrame(onFrame);
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    measure();
    return () => {
      el.removeEventListener('scroll', onScroll);
      if (frame !== 0) cancelAnimationFrame(frame);
      observer?.disconnect();
    };
  }, [measure, follow]);

  // New rows leave the scroll position where the browser puts it, which may be clamped to a shorter
  // list: draw the rows of that position before painting. The first rows of a grid that had none give
  // the row height the row numbers are placed by.
  useLayoutEffect(() => {
    const h = firstRow()?.getBoundingClientRect().height;
    if (h && h !== rowHeight) setRowHeight(h);
    else follow(false);
  }, [total, rowHeight, follow]);

  const rowModel = (i: number): RowModel => {
    if (i >= rows.length) {
      const cells = inserted[i - rows.length];
      return {
        index: i,
        isNew: true,
        values: columns.map((c) => (cells.has(c.name) ? (cells.get(c.name) ?? null) : undefined)),
        loaded: null,
        edits: undefined,
        deleted: false,
      };
    }
    const loaded = rows[i];
    const edits = editing?.edits.get(i);
    return {
      index: i,
      isNew: false,
      values: edits ? columns.map((c, col) => (edits.has(c.name) ? (edits.get(c.name) ?? null) : loaded[col])) : loaded,
      loaded,
      edits,
      deleted: deletedSet.has(i),
    };
  };

  // Stable handlers for the memoised rows; they read the latest inputs through a ref.
  const latest = useRef({ editing, onSelectRow, onFollow, kinds, columns, rows, deletedSet });
  latest.current = { editing, onSelectRow, onFollow, kinds, columns, rows, deletedSet };
  const actions = useMemo<RowActions>(
    () => ({
      select: (row) => latest.current.onSelectRow?.(row),
      follow: (target, value) => latest.current.onFollow?.(target, value),
      openEditor: (cell) => {
        const l = latest.current;
        if (!l.editing) return;
        if (cell.row < l.rows.length && l.deletedSet.has(cell.row)) return;
        setEditingCell(cell);
      },
      closeEditor: () => setEditingCell(null),
      keep: (cell, value) => {
        const l = latest.current;
        setEditingCell(null);
        if (!l.editing) return;
        const column = l.columns[cell.col].name;
        const v = value !== null && l.kinds[cell.col] === 'bool' ? boolFromText(value) : value;
        if (cell.row >= l.rows.length) l.editing.onEditNew(cell.row - l.rows.length, column, v);
        else l.editing.onEdit(cell.row, column, v);
      },
    }),
    [],
  );

  const reveal = (index: number) => {
    const el = scroller.current;
    if (!el) return;
    if (!win.windowed) {
      el.querySelector<HTMLElement>(`[data-row="${index}"]`)?.scrollIntoView?.({ block: 'nearest' });
      return;
    }
    const top = revealScrollTop(index, rowHeight, el.scrollTop, el.clientHeight, HEADER_HEIGHT);
    if (top !== null) el.scrollTop = top;
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (!onSelectRow || rows.length === 0 || e.target !== e.currentTarget) return;
    const last = rows.length - 1;
    let next: number;
    if (e.key === 'ArrowDown') next = selectedRow === null ? 0 : Math.min(selectedRow + 1, last);
    else if (e.key === 'ArrowUp') next = selectedRow === null ? 0 : Math.max(selectedRow - 1, 0);
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = last;
    else if (e.key === 'Delete' && editing && selectedRow !== null) {
      e.preventDefault();
      editing.onToggleDeleted([selectedRow]);
      return;
    } else return;
    e.preventDefault();
    onSelectRow(next);
    reveal(next);
  };

  const onContextMenuCapture = (e: MouseEvent) => {
    menuCell.current = cellOf(e.target);
  };

  // One handler for the double-clicks of every cell.
  const onDoubleClick = (e: MouseEvent) => {
    const cell = cellOf(e.target);
    if (cell) actions.openEditor(cell);
  };

  const menuEntries = (): MenuEntry[] => {
    const cell = menuCell.current;
    if (!cell || cell.col >= columns.length || cell.row >= total) return [];
    const model = rowModel(cell.row);
    const column = columns[cell.col];
    const value = model.values[cell.col];
    const entries: MenuEntry[] = [];
    if (!model.isNew) onSelectRow?.(cell.row);
    const fk = foreignKeys?.get(column.name);
    if (fk && onFollow && !model.isNew && typeof value === 'string') {
      entries.push({ label: `Go to ${fk.table} where ${fk.column} = ${value}`, onSelect: () => onFollow(fk, value) });
    }
    entries.push({ label: 'Copy value', onSelect: () => void copyText(value ?? '') });
    entries.push({
      label: 'Copy row as JSON',
      onSelect: () =>
        void copyText(
          rowJson(
            columns,
            model.values.map((v) => v ?? null),
          ),
        ),
    });
    if (editing) {
      entries.push({ separator: true });
      const canEdit = model.isNew || !model.deleted;
      entries.push({ label: 'Edit', shortcut: 'Double-click', disabled: !canEdit, onSelect: () => actions.openEditor(cell) });
      if (model.isNew) {
        const n = cell.row - rows.length;
        entries.push({ label: 'Set NULL', onSelect: () => editing.onEditNew(n, column.name, null) });
        entries.push({ label: 'Use DEFAULT', onSelect: () => editing.onEditNew(n, column.name, undefined) });
        entries.push({ separator: true });
        entries.push({ label: 'Remove new row', danger: true, onSelect: () => editing.onRemoveNew(n) });
      } else {
        entries.push({ label: 'Set NULL', disabled: model.deleted, onSelect: () => editing.onEdit(cell.row, column.name, null) });
        if (model.edits?.has(column.name)) {
          entries.push({ label: 'Revert this value', onSelect: () => editing.onRevert(cell.row, column.name) });
        }
        entries.push({ separator: true });
        entries.push(
          model.deleted
            ? { label: 'Keep row', onSelect: () => editing.onToggleDeleted([cell.row]) }
            : { label: 'Delete row', danger: true, shortcut: 'Del', onSelect: () => editing.onToggleDeleted([cell.row]) },
        );
      }
    }
    return entries;
  };

  const drawn: RowModel[] = [];
  for (let i = win.start; i < win.end; i += 1) drawn.push(rowModel(i));

  return (
    <div className="grid-frame">
      <ContextMenu entries={menuEntries}>
        <div
          ref={scroller}
          className="grid-scroll"
          role="grid"
          aria-label={label}
          aria-rowcount={total}
          tabIndex={onSelectRow ? 0 : undefined}
          onKeyDown={onKeyDown}
          onContextMenuCapture={onContextMenuCapture}
          onDoubleClick={onDoubleClick}
        >
          <div className="grid-content">
            <RowNumbers
              rows={drawn}
              keys={keys.keys}
              rowOffset={rowOffset}
              selectedRow={selectedRow}
              top={headerHeight}
              rowHeight={rowHeight}
              actions={actions}
            />
            <table
              className="grid-table"
              style={colWidths ? { tableLayout: 'fixed', width: colWidths.reduce((a, b) => a + b, 0) } : undefined}
            >
              {colWidths ? (
                <colgroup>
                  {colWidths.map((w, i) => (
                    <col key={i} style={{ width: w }} />
                  ))}
                </colgroup>
              ) : null}
              <thead ref={head}>
                <tr>
                  <th className="grid-rownum">#</th>
                  {columns.map((c, col) => {
                    const info = columnInfo?.get(c.name);
                    const fk = foreignKeys?.get(c.name);
                    const isKey = keyColumns?.has(c.name);
                    return (
                      <th key={col} className={kinds[col] === 'number' ? 'is-number' : undefined} title={headerTitle(c, info, fk)}>
                        {isKey ? (
                          <KeyRound size={11} className="grid-mark text-keyword" aria-label="Key" />
                        ) : fk ? (
                          <Link2 size={11} className="grid-mark text-accent" aria-label="Foreign key" />
                        ) : null}
                        <span className="grid-col-name">{c.name}</span>
                        <span className="grid-col-type">{c.typeName}</span>
                      </th>
                    );
                  })}
                </tr>
              </thead>
              <tbody>
                {win.topSpace > 0 ? <tr className="grid-spacer" style={{ height: win.topSpace }} aria-hidden /> : null}
                {/* A row keeps its element while it stays drawn (an open editor with it); a jump gives the
                    elements new values (rowKeys). */}
                {drawn.map((m) => (
                  <GridRow
                    key={keys.keys.get(m.index)}
                    model={m}
                    looks={looks}
                    followable={!!onFollow}
                    selected={!m.isNew && selectedRow === m.index}
                    editingCol={editingCell && editingCell.row === m.index ? editingCell.col : null}
                    actions={actions}
                  />
                ))}
                {win.bottomSpace > 0 ? <tr className="grid-spacer" style={{ height: win.bottomSpace }} aria-hidden /> : null}
              </tbody>
            </table>
          </div>
          {total === 0 ? <div className="grid-empty">No rows.</div> : null}
        </div>
      </ContextMenu>
      {fade ? <div className="grid-fade" style={{ right: scrollbar }} aria-hidden /> : null}
    </div>
  );
}
