import { lazy, Suspense } from 'react';
import { useStore } from 'zustand';
import {
  adminDialogStore,
  closeExtensions,
  closeRoles,
  closeToolDialog,
  importDialogStore,
  setCsvTarget,
  setScriptTarget,
  toolDialogStore,
  type ToolDialog,
} from '../../stores/dialogs/dialogStores';
import { setConnectionDialog, setImportExportOpen, uiStore, type ConnectionDialogRequest } from '../../stores/layout/uiStore';
import { ConfirmDialog } from './ConfirmDialog';

const ConnectionForm = lazy(() => import('../connections/ConnectionForm').then((m) => ({ default: m.ConnectionForm })));
const EditConnectionDialog = lazy(() => import('../connections/EditConnectionDialog'));
const ConnectionsImportExportDialog = lazy(() => import('../connections/ConnectionsImportExportDialog'));
const BackupDialog = lazy(() => import('../tools/BackupDialog'));
const RestoreDialog = lazy(() => import('../tools/RestoreDialog'));
const RunSqlFileDialog = lazy(() => import('../tools/RunSqlFileDialog'));
const ManageExtensionsDialog = lazy(() => import('../admin/ManageExtensionsDialog'));
const RolesDialog = lazy(() => import('../admin/RolesDialog'));
const ImportCsvDialog = lazy(() => import('../csv/ImportCsvDialog'));

export type HostDialog =
  | { kind: 'new-connection' }
  | { kind: 'edit-connection'; id: string }
  | { kind: 'import-export' }
  | { kind: 'tool'; dialog: ToolDialog; key: string }
  | null;

/** The one dialog of the host's precedence list that shows, if any. */
export function pickHostDialog(connectionDialog: ConnectionDialogRequest, importExportOpen: boolean, tool: ToolDialog | null): HostDialog {
  if (connectionDialog?.mode === 'new') return { kind: 'new-connection' };
  if (connectionDialog?.mode === 'edit') return { kind: 'edit-connection', id: connectionDialog.id };
  if (importExportOpen) return { kind: 'import-export' };
  if (tool) return { kind: 'tool', dialog: tool, key: `${tool.kind}:${tool.connection.id}:${tool.database}` };
  return null;
}

/**
 * Mounts the page's modal dialogs. The connection, import/export, tool, script,
 * CSV and administration dialogs load their own modules on first use; each is
 * added to this host with its view.
 */
export function DialogHost() {
  const connectionDialog = useStore(uiStore, (s) => s.connectionDialog);
  const importExportOpen = useStore(uiStore, (s) => s.importExportOpen);
  const tool = useStore(toolDialogStore, (s) => s.dialog);
  const csvTarget = useStore(importDialogStore, (s) => s.csvTarget);
  const scriptTarget = useStore(importDialogStore, (s) => s.scriptTarget);
  const current = pickHostDialog(connectionDialog, importExportOpen, tool);
  const extensions = useStore(adminDialogStore, (s) => s.extensions);
  const roles = useStore(adminDialogStore, (s) => s.roles);
  return (
    <>
      <HostedDialog dialog={current} />
      {scriptTarget ? (
        <Suspense fallback={null}>
          <RunSqlFileDialog target={scriptTarget} onClose={() => setScriptTarget(null)} />
        </Suspense>
      ) : null}
      {extensions ? (
        <Suspense fallback={null}>
          <ManageExtensionsDialog
            key={`${extensions.connection.id}:${extensions.sessionId}:${extensions.database}`}
            target={extensions}
            onClose={closeExtensions}
          />
        </Suspense>
      ) : null}
      {roles ? (
        <Suspense fallback={null}>
          <RolesDialog key={`${roles.connection.id}:${roles.sessionId}`} target={roles} onClose={closeRoles} />
        </Suspense>
      ) : null}
      {csvTarget ? (
        <Suspense fallback={null}>
          <ImportCsvDialog
            key={`${csvTarget.connection.id}:${csvTarget.database}:${csvTarget.schema}:${csvTarget.table}`}
            target={csvTarget}
            onClose={() => setCsvTarget(null)}
          />
        </Suspense>
      ) : null}
      <ConfirmDialog />
    </>
  );
}

/** The dialog chosen by precedence; each kind is drawn once its module exists. */
function HostedDialog({ dialog }: { dialog: HostDialog }) {
  const closeConnection = () => setConnectionDialog(null);
  switch (dialog?.kind) {
    case 'new-connection':
      return (
        <Suspense fallback={null}>
          <ConnectionForm onSaved={closeConnection} onCancel={closeConnection} />
        </Suspense>
      );
    case 'edit-connection':
      return (
        <Suspense fallback={null}>
          <EditConnectionDialog key={dialog.id} id={dialog.id} onClose={closeConnection} />
        </Suspense>
      );
    case 'import-export':
      return (
        <Suspense fallback={null}>
          <ConnectionsImportExportDialog onClose={() => setImportExportOpen(false)} />
        </Suspense>
      );
    case 'tool': {
      const { kind, connection, database } = dialog.dialog;
      const ToolDialogView = kind === 'backup' ? BackupDialog : RestoreDialog;
      return (
        <Suspense fallback={null}>
          <ToolDialogView key={dialog.key} connection={connection} database={database} onClose={closeToolDialog} />
        </Suspense>
      );
    }
    default:
      return null;
  }
}
