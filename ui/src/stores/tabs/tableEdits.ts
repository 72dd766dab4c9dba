// A table tab's pending edits: changed cells, new rows, rows marked for deletion,
// their commit in one transaction and the review script.

import { quoteIdent, quoteLiteral } from '../../lib/sqlIdent';
import type { BrowsePage, CellValue, Row, RowEdit, TableInfo } from '../../lib/types';
import { ipcClient } from '../ipc/ipcClient';
import { findTable, loadedValue, patchTab, type TableTab } from './tabState';

export function editCell(id: string, row: number, column: string, value: string | null): void {
  const tab = findTable(id);
  if (!tab || !tab.page) return;
  const edits = new Map(tab.edits);
  const cells = new Map(edits.get(row) ?? []);
  if (loadedValue(tab.page, row, column) === value) cells.delete(column);
  else cells.set(column, value);
  if (cells.size === 0) edits.delete(row);
  else edits.set(row, cells);
  patchTab(id, { edits, commitError: null });
}

export function revertCell(id: string, row: number, column: string): void {
  const tab = findTable(id);
  if (!tab) return;
  const current = tab.edits.get(row);
  if (!current || !current.has(column)) return;
  const edits = new Map(tab.edits);
  const cells = new Map(current);
  cells.delete(column);
  if (cells.size === 0) edits.delete(row);
  else edits.set(row, cells);
  patchTab(id, { edits });
}

export function addRow(id: string): void {
  const tab = findTable(id);
  if (!tab) return;
  patchTab(id, { inserted: [...tab.inserted, new Map()], commitError: null });
}

/** Sets a column of a new row; `undefined` puts the column back to its DEFAULT. */
export function editNewRow(id: string, index: number, column: string, value: string | null | undefined): void {
  const tab = findTable(id);
  if (!tab || index < 0 || index >= tab.inserted.length) return;
  const inserted = tab.inserted.slice();
  const cells = new Map(inserted[index]);
  if (value === undefined) cells.delete(column);
  else cells.set(column, value);
  inserted[index] = cells;
  patchTab(id, { inserted });
}

export function removeNewRow(id: string, index: number): void {
  const tab = findTable(id);
  if (!tab || index < 0 || index >= tab.inserted.length) return;
  patchTab(id, { inserted: tab.inserted.filter((_, i) => i !== index) });
}

export function toggleDeleted(id: string, rows: number[]): void {
  const tab = findTable(id);
  if (!tab || rows.length === 0) return;
  const marked = new Set(tab.deleted);
  const allMarked = rows.every((r) => marked.has(r));
  for (const r of rows) {
    if (allMarked) marked.delete(r);
    else marked.add(r);
  }
  patchTab(id, { deleted: [...marked].sort((a, b) => a - b), commitError: null });
}

export function discardEdits(id: string): void {
  if (!findTable(id)) return;
  patchTab(id, { edits: new Map(), inserted: [], deleted: [], commitError: null });
}

// ---- Commit ----

function rowKeyCells(info: TableInfo, page: BrowsePage, row: number): CellValue[] {
  return info.rowKey.map((column) => {
    const value = loadedValue(page, row, column);
    return { column, value: value === undefined ? null : value };
  });
}

function editedRowsAscending(tab: TableTab): number[] {
  const deleted = new Set(tab.deleted);
  return [...tab.edits.keys()].filter((r) => !deleted.has(r)).sort((a, b) => a - b);
}

/** The `RowEdit` list of a tab's pending edits: updates, then inserts, then deletes. */
export function buildRowEdits(tab: TableTab): RowEdit[] {
  const { info, page } = tab;
  if (!info || !page) return [];
  const edits: RowEdit[] = [];
  for (const row of editedRowsAscending(tab)) {
    const values = [...(tab.edits.get(row) ?? new Map()).entries()].map(([column, value]) => ({ column, value }));
    edits.push({ kind: 'update', key: rowKeyCells(info, page, row), values });
  }
  for (const newRow of tab.inserted) {
    const values: CellValue[] = info.columns.map((c) =>
      newRow.has(c.name) ? { column: c.name, value: newRow.get(c.name) ?? null } : { column: c.name, value: null, useDefault: true },
    );
    edits.push({ kind: 'insert', values });
  }
  for (const row of tab.deleted) edits.push({ kind: 'delete', key: rowKeyCells(info, page, row) });
  return edits;
}

export async function commitEdits(sessionId: string, id: string): Promise<boolean> {
  const tab = findTable(id);
  if (!tab || !tab.page || !tab.info) return false;
  const updatedRows = editedRowsAscending(tab);
  const insertCount = tab.inserted.length;
  const deleted = tab.deleted.slice();
  const edits = buildRowEdits(tab);
  if (edits.length === 0) return true;
  const pageAtStart = tab.page;
  patchTab(id, { committing: true, commitError: null });
  try {
    const answer = await ipcClient.applyEdits(sessionId, tab.database, tab.schema, tab.table, id, edits);
    const now = findTable(id);
    if (!now) return true;
    if (now.page !== pageAtStart) {
      // A browse replaced the rows while the commit ran: its rows came from the
      // server, and the commit's row positions no longer name them.
      patchTab(id, { committing: false, exactCount: null });
      return true;
    }
    const rows: Row[] = pageAtStart.rows.slice();
    updatedRows.forEach((row, i) => {
      const written = answer.rows[i];
      if (written) rows[row] = written;
    });
    const insertedRows = answer.rows.slice(updatedRows.length, updatedRows.length + insertCount).filter((r): r is Row => r !== null);
    const gone = new Set(deleted);
    const kept = rows.filter((_, i) => !gone.has(i));
    const nextRows = [...kept, ...insertedRows];
    const selectedRow = now.selectedRow !== null && now.selectedRow < nextRows.length ? now.selectedRow : null;
    patchTab(id, {
      page: { ...pageAtStart, rows: nextRows },
      edits: new Map(),
      inserted: [],
      deleted: [],
      exactCount: null,
      committing: false,
      selectedRow,
    });
    return true;
  } catch (err) {
    if (findTable(id)) patchTab(id, { committing: false, commitError: String(err) });
    return false;
  }
}

/** The review text of a tab's pending edits; never sent to the server. */
export function pendingEditsScript(tab: TableTab): string {
  const { info, page } = tab;
  if (!info || !page) return '';
  const table = `${quoteIdent(tab.schema)}.${quoteIdent(tab.table)}`;
  const term = (column: string, value: string | null) => `${quoteIdent(column)} = ${quoteLiteral(value)}`;
  const keyCondition = (row: number) =>
    rowKeyCells(info, page, row)
      .map((c) => term(c.column, c.value))
      .join(' AND ');
  const lines = ['BEGIN;'];
  for (const row of editedRowsAscending(tab)) {
    const cells = [...(tab.edits.get(row) ?? new Map()).entries()].map(([c, v]) => term(c, v)).join(', ');
    lines.push(`UPDATE ${table} SET ${cells} WHERE ${keyCondition(row)};`);
  }
  for (const newRow of tab.inserted) {
    const setColumns = info.columns.filter((c) => newRow.has(c.name));
    if (setColumns.length === 0) {
      lines.push(`INSERT INTO ${table} DEFAULT VALUES;`);
    } else {
      const names = setColumns.map((c) => quoteIdent(c.name)).join(', ');
      const values = setColumns.map((c) => quoteLiteral(newRow.get(c.name) ?? null)).join(', ');
      lines.push(`INSERT INTO ${table} (${names}) VALUES (${values});`);
    }
  }
  for (const row of tab.deleted) lines.push(`DELETE FROM ${table} WHERE ${keyCondition(row)};`);
  lines.push('COMMIT;');
  return lines.join('\n');
}
