// What the Import CSV dialog asks of the backend: the table's columns, previews of
// the file, the import itself and its cancel.

import type { ColumnInfo, CsvImportResult, CsvOptions, CsvPreview } from '../../lib/types';
import type { CsvTarget } from '../dialogs/dialogStores';
import { ipcClient } from '../ipc/ipcClient';
import { countRows, loadInfo, runQuery, tableTabId, tabsStore } from '../tabs/tabsStore';

export async function tableColumns(target: CsvTarget): Promise<ColumnInfo[]> {
  const info = await ipcClient.describeTable(target.sessionId, target.database, target.schema, target.table);
  return info.columns;
}

export function previewCsv(path: string, options: CsvOptions): Promise<CsvPreview> {
  return ipcClient.previewCsv(path, options);
}

export function importCsv(
  target: CsvTarget,
  path: string,
  mapping: (string | null)[],
  options: CsvOptions,
  executionId: string,
): Promise<CsvImportResult> {
  return ipcClient.importCsv(target.sessionId, target.database, target.schema, target.table, path, mapping, options, executionId);
}

export function cancelImport(executionId: string): void {
  void ipcClient.cancelQuery(executionId);
}

/** Runs an open table tab of the imported table again: its rows, its description and its count. */
export function refreshImportedTable(target: CsvTarget): void {
  const id = tableTabId(target.connection.id, target.database, target.schema, target.table);
  if (!tabsStore.getState().tabs.some((t) => t.id === id)) return;
  void runQuery(target.sessionId, id);
  void loadInfo(target.sessionId, id);
  void countRows(target.sessionId, id);
}
