// The Data face of a table tab: filter bar, pending changes, status line, the rows
// with editing, and the row panel.

import { ChevronLeft, ChevronRight, Play, Plus, Sparkles, Square, Trash2 } from 'lucide-react';
import { useEffect, useMemo, useState, type KeyboardEvent } from 'react';
import { useStore } from 'zustand';
import { formatCount } from '../../lib/format';
import type { ColumnInfo } from '../../lib/types';
import { askInline } from '../../stores/assistant/assistantInline';
import { assistantStore } from '../../stores/assistant/assistantStore';
import { profilesStore } from '../../stores/connections/profilesStore';
import {
  addRow,
  cancelQuery,
  commitEdits,
  countRows,
  discardEdits,
  editCell,
  editNewRow,
  hasPendingEdits,
  openTable,
  pendingEditCount,
  pendingEditsScript,
  removeNewRow,
  revertCell,
  runQuery,
  selectRow,
  tabsStore,
  toggleDeleted,
  updateTab,
  type TableTab,
} from '../../stores/tabs/tabsStore';
import { confirmAction } from '../../stores/dialogs/dialogStores';
import { ResultGrid, type GridEditing } from '../grid/ResultGrid';
import { Button } from '../ui/Button';
import { KeyHint } from '../ui/KeyHint';
import { SqlText } from '../ui/SqlText';
import { useWidth } from '../console/useWidth';
import { matchCondition, singleColumnForeignKeys, type ForeignTarget } from './matchCondition';
import { RowPanel } from './RowPanel';
import { InlineAssistBar } from '../assistant/InlineAssistBar';
import './table.css';

export function isEditable(tab: TableTab, readOnly: boolean): boolean {
  return !!tab.info && tab.info.rowKey.length > 0 && (tab.info.kind === 'r' || tab.info.kind === 'p') && !readOnly;
}

/** Asks before a run throws pending changes away; answers whether to go on. */
async function mayDiscard(tab: TableTab): Promise<boolean> {
  if (!hasPendingEdits(tab)) return true;
  return confirmAction({
    title: 'Discard uncommitted changes?',
    message: `${tab.table} has changes that aren't committed. Running the query again discards them.`,
    confirmLabel: 'Discard and run',
    danger: true,
  });
}

export async function runTable(sessionId: string, tabId: string, fromFirst: boolean, offset?: number): Promise<void> {
  const tab = tabsStore.getState().tabs.find((t) => t.id === tabId);
  if (!tab || tab.kind !== 'table') return;
  if (!(await mayDiscard(tab))) return;
  if (fromFirst) updateTab(tabId, { offset: 0 });
  else if (offset !== undefined) updateTab(tabId, { offset });
  await runQuery(sessionId, tabId);
}

/** The part of the new text that differs from the old: from the common prefix's end to the common suffix's start. */
export function changedSpan(before: string, after: string): { start: number; end: number } {
  let start = 0;
  while (start < before.length && start < after.length && before[start] === after[start]) start++;
  let tail = 0;
  while (tail < before.length - start && tail < after.length - start && before[before.length - 1 - tail] === after[after.length - 1 - tail])
    tail++;
  return { start, end: after.length - tail };
}

/** The Assistant's proposed condition in place of the WHERE field while it is reviewed. */
function ProposedCondition({ current, proposal }: { current: string; proposal: string }) {
  const { start, end } = changedSpan(current, proposal);
  return (
    <div className="filter-field is-grow is-proposed" title="Proposed condition">
      <span className="filter-label">where</span>
      <span className="proposed-condition data-text">
        {proposal.slice(0, start)}
        <mark className="proposed-change">{proposal.slice(start, end)}</mark>
        {proposal.slice(end)}
      </span>
    </div>
  );
}

/** Whether the Assistant asked this tab's WHERE field to flash; the request counts for 1200 ms. */
function useWhereFlash(tabId: string): boolean {
  const at = useStore(assistantStore, (s) => (s.flash?.tabId === tabId ? s.flash.at : null));
  const [shown, setShown] = useState<number | null>(null);
  useEffect(() => {
    if (at === null || Date.now() - at >= 1200) return undefined;
    setShown(at);
    const timer = window.setTimeout(() => setShown(null), Math.max(0, 1200 - (Date.now() - at)));
    return () => window.clearTimeout(timer);
  }, [at]);
  return shown !== null;
}

/** A whole-number filter field: its text is the user's until it stops meaning the value (a value set from outside). */
export function NumberField({
  label,
  value,
  min,
  onChange,
  onEnter,
}: {
  label: string;
  value: number;
  min: number;
  onChange: (n: number) => void;
  onEnter: () => void;
}) {
  const [text, setText] = useState(String(value));
  const parse = (typed: string) => {
    const n = Math.floor(Number(typed));
    return Number.isFinite(n) ? Math.max(min, n) : min;
  };
  // Emptied to type a new number, the field stays empty (the value reads as the least) instead of showing
  // that least number ahead of what is typed next.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => setText((typed) => (parse(typed) === value ? typed : String(value))), [value, min]);
  return (
    <label className="filter-field is-number">
      <span className="filter-label">{label}</span>
      <input
        aria-label={label}
        inputMode="numeric"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          onChange(parse(e.target.value));
        }}
        onBlur={() => setText(String(value))}
        onKeyDown={(e) => {
          if (e.key === 'Enter') onEnter();
        }}
      />
    </label>
  );
}

export function TableDataView({ tab, active }: { tab: TableTab; active: boolean }) {
  const session = useStore(profilesStore, (s) => s.sessions[tab.connection.id] ?? null);
  const [showSql, setShowSql] = useState(false);
  const [ref, viewWidth] = useWidth<HTMLDivElement>();
  const [windowWidth, setWindowWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWindowWidth(window.innerWidth);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  const sessionId = session?.sessionId ?? null;
  const readOnly = session?.readOnly ?? false;
  const editable = isEditable(tab, readOnly);
  const pending = hasPendingEdits(tab);
  const proposed = useStore(assistantStore, (s) => {
    const ask = s.inline[tab.id];
    return ask?.kind === 'filter' && ask.state === 'review' ? ask.proposal : null;
  });
  const flashing = useWhereFlash(tab.id);

  // Ctrl+S commits the pending changes of the active data view.
  useEffect(() => {
    if (!active || !sessionId) return undefined;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== 's') return;
      e.preventDefault();
      e.stopPropagation();
      const focused = document.activeElement;
      if (focused instanceof HTMLInputElement || focused instanceof HTMLTextAreaElement) focused.blur();
      const now = tabsStore.getState().tabs.find((t) => t.id === tab.id);
      if (now && now.kind === 'table' && hasPendingEdits(now) && !now.committing) void commitEdits(sessionId, tab.id);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [active, sessionId, tab.id]);

  const columnInfo = useMemo(() => new Map<string, ColumnInfo>((tab.info?.columns ?? []).map((c) => [c.name, c])), [tab.info]);
  const keyColumns = useMemo(() => new Set(tab.info?.rowKey ?? []), [tab.info]);
  const foreignKeys = useMemo(() => singleColumnForeignKeys(tab.info), [tab.info]);
  const editing = useMemo<GridEditing | undefined>(
    () =>
      editable
        ? {
            edits: tab.edits,
            deleted: tab.deleted,
            inserted: tab.inserted,
            onEdit: (row, column, value) => editCell(tab.id, row, column, value),
            onRevert: (row, column) => revertCell(tab.id, row, column),
            onEditNew: (index, column, value) => editNewRow(tab.id, index, column, value),
            onRemoveNew: (index) => removeNewRow(tab.id, index),
            onToggleDeleted: (rows) => toggleDeleted(tab.id, rows),
          }
        : undefined,
    [editable, tab.id, tab.edits, tab.deleted, tab.inserted],
  );

  if (!session || !sessionId) return null;

  const follow = (target: ForeignTarget, value: string) => {
    void openTable(sessionId, tab.connection, tab.database, target.schema, target.table, 'r', {
      where: matchCondition([target.column], [value]),
    });
  };
  const run = (fromFirst: boolean, offset?: number) => void runTable(sessionId, tab.id, fromFirst, offset);
  const onEnter = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') run(true);
  };

  const count =
    tab.exactCount !== null
      ? `${formatCount(tab.exactCount)} rows`
      : tab.whereText.trim() === '' && tab.info?.rowEstimate != null
        ? `~${formatCount(tab.info.rowEstimate)} rows`
        : null;
  const n = pendingEditCount(tab);
  const stacked = windowWidth <= 959 || viewWidth < 780;

  return (
    <div ref={ref} className="table-data">
      <div className="filter-bar">
        {proposed !== null ? (
          <ProposedCondition current={tab.whereText} proposal={proposed} />
        ) : (
          <label className={`filter-field is-grow ${flashing ? 'is-flash' : ''}`}>
            <span className="filter-label">where</span>
            <input
              aria-label="where"
              value={tab.whereText}
              placeholder="any condition, e.g. status = 'paid' AND total > 100"
              onChange={(e) => updateTab(tab.id, { whereText: e.target.value })}
              onKeyDown={onEnter}
              spellCheck={false}
            />
            <button
              type="button"
              className="filter-ask"
              title="Ask the Assistant (Ctrl I)"
              aria-label="Ask the Assistant for a condition"
              onClick={() => askInline(tab.id)}
            >
              <Sparkles size={13} aria-hidden />
            </button>
          </label>
        )}
        <label className="filter-field is-order">
          <span className="filter-label">order by</span>
          <input
            aria-label="order by"
            value={tab.orderByText}
            placeholder="id DESC"
            onChange={(e) => updateTab(tab.id, { orderByText: e.target.value })}
            onKeyDown={onEnter}
            spellCheck={false}
          />
        </label>
        <NumberField label="limit" value={tab.limit} min={1} onChange={(v) => updateTab(tab.id, { limit: v })} onEnter={() => run(false)} />
        <NumberField
          label="offset"
          value={tab.offset}
          min={0}
          onChange={(v) => updateTab(tab.id, { offset: v })}
          onEnter={() => run(false)}
        />
        {tab.loading ? (
          <Button size="sm" variant="destructive" onClick={() => cancelQuery(tab.id)}>
            <Square size={12} aria-hidden /> Cancel
          </Button>
        ) : (
          <Button
            size="sm"
            variant={pending ? 'secondary' : 'primary'}
            title={pending ? 'Runs again, discarding the changes not committed' : undefined}
            onClick={() => run(true)}
          >
            <Play size={12} aria-hidden /> Run <KeyHint keys="⏎" />
          </Button>
        )}
      </div>

      <InlineAssistBar tab={tab} kind="filter" />

      {pending ? (
        <div className="pending-band">
          <div className="pending-line">
            <span className="grid-dot dot-warn" aria-hidden />
            <span>
              {n} uncommitted {n === 1 ? 'change' : 'changes'} in {tab.schema}.{tab.table}
            </span>
            {readOnly ? <span className="text-warn"> · the connection is read-only</span> : null}
            {tab.commitError ? <span className="text-danger pending-error">{tab.commitError}</span> : null}
            <span className="console-toolbar-spacer" />
            <Button size="sm" variant="ghost" onClick={() => setShowSql(!showSql)}>
              {showSql ? 'Hide SQL' : 'Review SQL'}
            </Button>
            <Button size="sm" disabled={tab.committing} onClick={() => discardEdits(tab.id)}>
              Discard
            </Button>
            <Button
              size="sm"
              variant="primary"
              disabled={tab.committing}
              title="Write every change in one transaction (Ctrl S)"
              onClick={() => void commitEdits(sessionId, tab.id)}
            >
              {tab.committing ? 'Committing…' : 'Commit'} <KeyHint keys="Ctrl S" />
            </Button>
          </div>
          {showSql ? (
            <div className="pending-sql">
              <SqlText sql={pendingEditsScript(tab)} />
              <div className="pending-note">
                Runs as one transaction; nothing is written until you commit, and a row changed meanwhile rolls everything back.
              </div>
            </div>
          ) : null}
        </div>
      ) : null}

      <div className="status-line">
        {count ? (
          <span title={tab.exactCount === null ? "The planner's estimate; count for the exact number" : undefined}>{count}</span>
        ) : null}
        {tab.page ? (
          <span className="status-range">
            {tab.page.rows.length === 0 ? 'no rows' : `showing ${tab.offset + 1}–${tab.offset + tab.page.rows.length}`}
          </span>
        ) : null}
        {tab.queryMs !== null ? (
          <span className="status-time">{tab.loading ? 'running…' : `${tab.queryMs} ms`}</span>
        ) : tab.loading ? (
          <span className="status-time">running…</span>
        ) : null}
        <Button
          size="sm"
          variant="ghost"
          disabled={tab.counting}
          title="Count the rows the filter matches (exact; can take a while on big tables)"
          onClick={() => void countRows(sessionId, tab.id)}
        >
          {tab.counting ? 'Counting…' : 'Count'}
        </Button>
        {editable ? (
          <>
            <Button size="sm" variant="ghost" title="Add a row (committed with the other changes)" onClick={() => addRow(tab.id)}>
              <Plus size={12} aria-hidden /> Add row
            </Button>
            <Button
              size="sm"
              variant="ghost"
              title="Mark the selected row for deletion (Del)"
              disabled={tab.selectedRow === null}
              onClick={() => tab.selectedRow !== null && toggleDeleted(tab.id, [tab.selectedRow])}
            >
              <Trash2 size={12} aria-hidden /> Delete
            </Button>
          </>
        ) : null}
        <span className="console-toolbar-spacer" />
        <Button
          size="icon-sm"
          variant="ghost"
          aria-label="Previous page"
          title="Previous page"
          disabled={tab.loading || tab.offset === 0}
          onClick={() => run(false, Math.max(0, tab.offset - tab.limit))}
        >
          <ChevronLeft size={14} />
        </Button>
        <Button
          size="icon-sm"
          variant="ghost"
          aria-label="Next page"
          title="Next page"
          disabled={tab.loading || !tab.page?.hasMore}
          onClick={() => run(false, tab.offset + tab.limit)}
        >
          <ChevronRight size={14} />
        </Button>
      </div>

      {tab.error ? (
        <pre className="console-alert" role="alert">
          {tab.error}
        </pre>
      ) : null}

      <div className={`table-body ${stacked ? 'is-stacked' : ''}`}>
        <div className={`table-rows ${tab.loading ? 'is-stale' : ''}`}>
          {tab.page ? (
            <ResultGrid
              columns={tab.page.columns}
              rows={tab.page.rows}
              columnInfo={columnInfo}
              keyColumns={keyColumns}
              foreignKeys={foreignKeys}
              onFollow={follow}
              selectedRow={tab.selectedRow}
              onSelectRow={(i) => selectRow(tab.id, i)}
              editing={editing}
              rowOffset={tab.offset}
              fade={!stacked}
              label={`Rows of ${tab.schema}.${tab.table}`}
            />
          ) : tab.loading ? (
            <div className="console-note">Loading…</div>
          ) : null}
        </div>
        {tab.page ? (
          <RowPanel tab={tab} sessionId={sessionId} readOnly={readOnly} editable={editable} stacked={stacked} windowWidth={windowWidth} />
        ) : null}
      </div>
    </div>
  );
}
