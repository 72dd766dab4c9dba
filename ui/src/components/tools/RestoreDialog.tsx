// Restores a backup into one database: the backend names the backup's kind, the
// dialog offers the options that apply, asks first when the restore can destroy
// or collide with objects, then shows the tool's progress and the outcome.

import { Check } from 'lucide-react';
import { useState } from 'react';
import { useStore } from 'zustand';
import { openFileDialog } from '../../lib/bridge';
import type { ConnectionRef, RestoreResult } from '../../lib/types';
import { confirmAction } from '../../stores/dialogs/dialogStores';
import { refreshDatabase } from '../../stores/explorer/explorerStore';
import { profilesStore, refreshDatabases } from '../../stores/connections/profilesStore';
import { databaseContents, detectBackupFormat, restoreDatabase, usePgTools, useToolRun } from '../../stores/dialogs/toolRun';
import { DialogFrame } from '../dialogs/DialogFrame';
import { Button } from '../ui/Button';
import { Field } from '../ui/Field';
import { SegmentedControl } from '../ui/SegmentedControl';
import type { BackupFormat } from './backupModel';
import {
  BACKUP_KIND_LABELS,
  changeRestoreForm,
  databaseHoldsObjects,
  INITIAL_RESTORE_FORM,
  isArchive,
  restoredText,
  restoreOptions,
  restoreQuestion,
  SHOWN_RESTORE_ERRORS,
  type RestoreForm,
} from './restoreModel';
import { ErrorBlock, ToolActivity, ToolNotice, ToolStatus } from './ToolParts';

export default function RestoreDialog({
  connection,
  database,
  onClose,
}: {
  connection: ConnectionRef;
  database: string;
  onClose: () => void;
}) {
  const session = useStore(profilesStore, (s) => s.sessions[connection.id] ?? null);
  const { tools, error: toolsError } = usePgTools();
  const run = useToolRun<RestoreResult>('restore-progress');
  const [source, setSource] = useState<string | null>(null);
  const [format, setFormat] = useState<BackupFormat | null>(null);
  const [formatError, setFormatError] = useState<string | null>(null);
  const [form, setForm] = useState<RestoreForm>(INITIAL_RESTORE_FORM);
  const [checking, setChecking] = useState(false);
  const update = (patch: Partial<RestoreForm>) => setForm((f) => changeRestoreForm(f, patch));

  const readOnly = session?.readOnly ?? false;
  const busy = run.running || checking;
  const archive = isArchive(format);
  const toolName = archive ? 'pg_restore' : 'psql';
  const toolList = tools ? (archive ? tools.pgRestore : tools.psql) : null;
  const ready = session !== null && !readOnly && source !== null && format !== null && (toolList?.length ?? 0) > 0 && !busy;
  const optionDisabled = busy || !archive;

  const choose = async (directory: boolean) => {
    const path = await openFileDialog({ directory, title: directory ? 'Choose a backup folder' : 'Choose a backup file' });
    if (!path) return;
    setSource(path);
    setFormat(null);
    setFormatError(null);
    try {
      setFormat(await detectBackupFormat(path));
    } catch (err) {
      setFormatError(String(err));
    }
  };

  const holdsObjects = async (sessionId: string): Promise<boolean> => {
    const contents = await databaseContents(sessionId, database);
    return contents === null || databaseHoldsObjects(contents.schemas, contents.publicObjects);
  };

  const start = async () => {
    if (!session || !source || !format) return;
    setChecking(true);
    const question = restoreQuestion(database, archive, form, await holdsObjects(session.sessionId));
    const confirmed = question ? await confirmAction({ ...question, confirmLabel: 'Restore', danger: true }) : true;
    setChecking(false);
    if (!confirmed) return;
    const options = restoreOptions(form, format);
    const sessionId = session.sessionId;
    await run.run((executionId) => restoreDatabase(sessionId, database, source, options, executionId));
    void refreshDatabase(connection.id, sessionId, database);
    void refreshDatabases(connection.id);
  };

  const box = (label: string, key: keyof RestoreForm, disabled: boolean, shown?: boolean) => (
    <label className={`tool-check ${disabled ? 'is-disabled' : ''}`}>
      <input
        type="checkbox"
        disabled={disabled}
        checked={shown ?? (form[key] as boolean)}
        onChange={(e) => update({ [key]: e.target.checked } as Partial<RestoreForm>)}
      />
      <span>{label}</span>
    </label>
  );

  const errors = run.result?.errors ?? [];
  return (
    <DialogFrame
      title={
        <>
          Restore into {database} <span className="tool-title-muted">· {connection.name}</span>
        </>
      }
      onClose={() => {
        if (!run.running) onClose();
      }}
      hideClose={run.running}
      width="640px"
      footer={
        run.running ? (
          <>
            <span className="tool-spacer" />
            <Button onClick={run.cancel}>Cancel restore</Button>
          </>
        ) : (
          <>
            <span className="tool-spacer" />
            <Button disabled={checking} onClick={onClose}>
              {run.result ? 'Close' : 'Cancel'}
            </Button>
            <Button variant="primary" disabled={!ready} onClick={() => void start()}>
              Restore
            </Button>
          </>
        )
      }
    >
      <div className="tool-form">
        {readOnly ? (
          <ToolNotice tone="warn">
            This connection is read-only, so it can&apos;t restore a backup. Edit the connection to turn that off.
          </ToolNotice>
        ) : null}
        {format !== null ? (
          toolsError ? (
            <ToolNotice tone="danger">{toolsError}</ToolNotice>
          ) : (
            <ToolStatus name={toolName} found={toolList} searched={tools?.searched ?? []} />
          )
        ) : null}
        <Field label="Backup">
          <div className="tool-path-row">
            <input className="tool-input" readOnly placeholder="Not chosen yet" aria-label="Backup" value={source ?? ''} />
            <Button disabled={busy || readOnly} onClick={() => void choose(false)}>
              File…
            </Button>
            <Button disabled={busy || readOnly} onClick={() => void choose(true)}>
              Folder…
            </Button>
          </div>
          {formatError ? (
            <div className="text-danger tool-notice" role="alert">
              {formatError}
            </div>
          ) : null}
          {format ? <div className="tool-note">Detected: {BACKUP_KIND_LABELS[format]}</div> : null}
        </Field>
        {format === 'plain' ? (
          <p className="tool-note">A SQL file runs as it is, and stops at the first error. Only the single-transaction option applies.</p>
        ) : null}
        <Field label="What to restore">
          <SegmentedControl<RestoreForm['content']>
            label="What to restore"
            value={form.content}
            onChange={(v) => !optionDisabled && update({ content: v })}
            options={[
              { value: 'all', label: 'Schema and data' },
              { value: 'schema_only', label: 'Schema only' },
              { value: 'data_only', label: 'Data only' },
            ]}
          />
        </Field>
        {box('Drop objects first (--clean --if-exists)', 'clean', optionDisabled || form.content === 'data_only')}
        {box(`Create the database from the backup (connects to ${database} first)`, 'create', optionDisabled || form.singleTransaction)}
        {box('Leave out owners (--no-owner)', 'noOwner', optionDisabled)}
        {box('Leave out privileges (--no-privileges)', 'noPrivileges', optionDisabled)}
        {box('All in one transaction: nothing is kept if anything fails', 'singleTransaction', busy || format === null)}
        {box(
          'Stop at the first error (--exit-on-error)',
          'exitOnError',
          optionDisabled || form.singleTransaction,
          form.singleTransaction ? true : undefined,
        )}
        {archive && format !== 'tar' ? (
          <Field
            label="Parallel jobs"
            htmlFor="restore-jobs"
            help={form.singleTransaction ? 'Not available in a single transaction' : undefined}
          >
            <input
              id="restore-jobs"
              className="tool-input"
              type="number"
              min={1}
              max={32}
              disabled={busy || form.singleTransaction}
              value={form.jobs}
              onChange={(e) => update({ jobs: e.target.value })}
            />
          </Field>
        ) : null}
        {run.running ? <ToolActivity lines={run.lines} objects={run.objects} /> : null}
        {!run.running && run.cancelled ? (
          <div className="tool-outcome">Cancelled. What was already restored stays in {database}.</div>
        ) : null}
        {!run.running && run.error ? <ErrorBlock text={run.error} /> : null}
        {!run.running && run.result ? (
          <div className="tool-outcome" role="status">
            <div className={`tool-outcome-line ${errors.length > 0 ? 'text-warn' : ''}`}>
              {errors.length === 0 ? <Check size={13} className="text-ok" aria-hidden /> : null}
              <span>{restoredText(run.result.elapsedMs, errors.length)}</span>
            </div>
            {errors.length > 0 ? (
              <ul className="tool-error-list">
                {errors.slice(0, SHOWN_RESTORE_ERRORS).map((e, i) => (
                  <li key={i}>{e}</li>
                ))}
                {errors.length > SHOWN_RESTORE_ERRORS ? <li>and {errors.length - SHOWN_RESTORE_ERRORS} more</li> : null}
              </ul>
            ) : null}
            {run.result.warnings.map((w, i) => (
              <ToolNotice key={i} tone="warn">
                {w}
              </ToolNotice>
            ))}
          </div>
        ) : null}
      </div>
    </DialogFrame>
  );
}
