// The folder of the program's log files, opened in the desktop's file manager.

import { ipcClient } from '../ipc/ipcClient';

/** Opens the log folder; rejects with the error text when it cannot be shown. */
export async function openLogsFolder(): Promise<void> {
  await ipcClient.openLogDir();
}
