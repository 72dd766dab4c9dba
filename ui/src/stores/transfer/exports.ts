// Exports the page starts: rows it already holds (a console result) and every
// row a table tab's filter matches, or its page on screen, run on the backend.

import { toast } from 'sonner';
import { saveFileDialog } from '../../lib/bridge';
import { formatCount } from '../../lib/format';
import { quoteIdent } from '../../lib/sqlIdent';
import type { ResultColumn, Row } from '../../lib/types';
import { newExecutionId } from '../ipc/invoke';
import { ipcClient } from '../ipc/ipcClient';

export type ExportFormat = 'csv' | 'json';
export type TableExportScope = 'all' | 'page';

/** Asks where to write: a default name with the format's extension, one filter for it. */
function chooseDestination(baseName: string, format: ExportFormat): Promise<string | null> {
  return saveFileDialog({
    defaultPath: `${baseName}.${format}`,
    filters: [{ name: format.toUpperCase(), extensions: [format] }],
  });
}

/** Writes the rows the page holds for a result; reports the outcome as a toast. */
export async function exportResultRows(baseName: string, format: ExportFormat, columns: ResultColumn[], rows: Row[]): Promise<void> {
  const path = await chooseDestination(baseName, format);
  if (!path) return;
  try {
    const done = await ipcClient.exportRows(columns, rows, format, path);
    toast.success(`Exported ${formatCount(done.rowsWritten)} rows`, { description: path });
  } catch (e) {
    toast.error('Export failed', { description: String(e) });
  }
}

export interface TableExportSource {
  schema: string;
  table: string;
  whereText: string;
  orderByText: string;
  limit: number;
  offset: number;
}

/** The query that selects what a table tab exports: every matching row, or the page on screen. */
export function tableExportSql(source: TableExportSource, scope: TableExportScope): string {
  let sql = `SELECT * FROM ${quoteIdent(source.schema)}.${quoteIdent(source.table)}`;
  const where = source.whereText.trim();
  if (where) sql += ` WHERE (${where}\n)`;
  const order = source.orderByText.trim();
  if (order) sql += ` ORDER BY ${order}\n`;
  if (scope === 'page') sql += ` LIMIT ${source.limit} OFFSET ${source.offset}`;
  return sql;
}

/** Runs a table export on the backend with a loading toast that turns into its outcome. */
export async function exportTable(
  sessionId: string,
  database: string,
  source: TableExportSource,
  scope: TableExportScope,
  format: ExportFormat,
): Promise<void> {
  const path = await chooseDestination(source.table, format);
  if (!path) return;
  const id = toast.loading(`Exporting ${source.table}…`);
  try {
    const done = await ipcClient.exportQuery(sessionId, database, tableExportSql(source, scope), format, path, newExecutionId());
    toast.success(`Exported ${formatCount(done.rowsWritten)} rows`, { id, description: path });
  } catch (e) {
    toast.error('Export failed', { id, description: String(e) });
  }
}
