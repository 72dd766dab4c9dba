// Which dialog is open and for what target, and the page's one yes/no question.

import { create } from 'zustand';
import { toast } from 'sonner';
import type { ConnectionRef } from '../../lib/types';
import { sessionIdFor } from '../connections/profilesStore';

export interface ToolDialog {
  kind: 'backup' | 'restore';
  connection: ConnectionRef;
  database: string;
}

export const toolDialogStore = create<{ dialog: ToolDialog | null }>(() => ({ dialog: null }));

export function openToolDialog(kind: ToolDialog['kind'], connection: ConnectionRef, database: string): void {
  toolDialogStore.setState({ dialog: { kind, connection, database } });
}

/** The Backup dialog for one database of a connection (the database menu and the palette). */
export const openBackup = (connection: ConnectionRef, database: string) => openToolDialog('backup', connection, database);
/** The Restore dialog for one database of a connection. */
export const openRestore = (connection: ConnectionRef, database: string) => openToolDialog('restore', connection, database);

export function closeToolDialog(): void {
  toolDialogStore.setState({ dialog: null });
}

export interface ScriptTarget {
  connection: ConnectionRef;
  sessionId: string;
  database: string;
}

export interface CsvTarget extends ScriptTarget {
  schema: string;
  table: string;
}

export const importDialogStore = create<{ scriptTarget: ScriptTarget | null; csvTarget: CsvTarget | null }>(() => ({
  scriptTarget: null,
  csvTarget: null,
}));

export function setScriptTarget(target: ScriptTarget | null): void {
  importDialogStore.setState({ scriptTarget: target });
}

export function setCsvTarget(target: CsvTarget | null): void {
  importDialogStore.setState({ csvTarget: target });
}

function liveSession(connection: ConnectionRef): string | null {
  const sessionId = sessionIdFor(connection.id);
  if (!sessionId) toast.error('Connect first', { description: `${connection.name} isn't connected.` });
  return sessionId;
}

export function openRunSqlFile(connection: ConnectionRef, database: string): void {
  const sessionId = liveSession(connection);
  if (sessionId) setScriptTarget({ connection, sessionId, database });
}

export function openImportCsv(connection: ConnectionRef, database: string, schema: string, table: string): void {
  const sessionId = liveSession(connection);
  if (sessionId) setCsvTarget({ connection, sessionId, database, schema, table });
}

export interface AdminTarget {
  connection: ConnectionRef;
  sessionId: string;
  database: string;
}

export const adminDialogStore = create<{ extensions: AdminTarget | null; roles: AdminTarget | null }>(() => ({
  extensions: null,
  roles: null,
}));

export const openExtensions = (target: AdminTarget) => adminDialogStore.setState({ extensions: target });
export const closeExtensions = () => adminDialogStore.setState({ extensions: null });
export const openRoles = (target: AdminTarget) => adminDialogStore.setState({ roles: target });
export const closeRoles = () => adminDialogStore.setState({ roles: null });

// ---- Confirmation ----

export interface ConfirmOptions {
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel?: string;
  danger?: boolean;
}

export interface PendingQuestion extends ConfirmOptions {
  answer: (confirmed: boolean) => void;
}

export const confirmStore = create<{ pending: PendingQuestion | null }>(() => ({ pending: null }));

/** Asks a yes/no question; a question still open is first answered false. */
export function confirmAction(options: ConfirmOptions): Promise<boolean> {
  confirmStore.getState().pending?.answer(false);
  return new Promise<boolean>((resolve) => {
    let answered = false;
    const pending: PendingQuestion = {
      ...options,
      answer: (confirmed) => {
        if (answered) return;
        answered = true;
        if (confirmStore.getState().pending === pending) confirmStore.setState({ pending: null });
        resolve(confirmed);
      },
    };
    confirmStore.setState({ pending });
  });
}
