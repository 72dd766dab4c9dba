// Backs up one database with pg_dump: format, what to include, options and the
// destination, then the tool's progress and the outcome.

import { Check } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { useStore } from 'zustand';
import { saveFileDialog } from '../../lib/bridge';
import { formatBytes } from '../../lib/format';
import { parseMajor } from '../../lib/toolFormat';
import type { ConnectionRef, DumpResult, TableRef } from '../../lib/types';
import { databaseKey, explorerStore, refreshDatabase, schemaKey } from '../../stores/explorer/explorerStore';
import { profilesStore } from '../../stores/connections/profilesStore';
import { dumpDatabase, usePgTools, useToolRun } from '../../stores/dialogs/toolRun';
import { DialogFrame } from '../dialogs/DialogFrame';
import { Button } from '../ui/Button';
import { Field } from '../ui/Field';
import { SegmentedControl } from '../ui/SegmentedControl';
import { Select } from '../ui/Select';
import {
  BACKUP_FORMATS,
  canStartBackup,
  compressible,
  defaultBackupName,
  dumpOptions,
  filterTables,
  formatChoice,
  INITIAL_BACKUP_FORM,
  sameTable,
  type BackupContent,
  type BackupForm,
  type BackupFormat,
  type BackupScope,
} from './backupModel';
import { ErrorBlock, ToolActivity, ToolNotice, ToolStatus } from './ToolParts';

const COMPRESSION_CHOICES = [
  { value: 'default', label: 'Default' },
  { value: '0', label: '0 - none' },
  ...Array.from({ length: 9 }, (_, i) => ({ value: String(i + 1), label: String(i + 1) })),
];

export default function BackupDialog({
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
  const run = useToolRun<DumpResult>('dump-progress');
  const [form, setForm] = useState<BackupForm>(INITIAL_BACKUP_FORM);
  const [tableFilter, setTableFilter] = useState('');
  const update = (patch: Partial<BackupForm>) => setForm((f) => ({ ...f, ...patch }));

  const dbNode = useStore(explorerStore, (s) => s.databases[databaseKey(connection.id, database)]);
  const schemaNodes = useStore(explorerStore, (s) => s.schemas);
  useEffect(() => {
    if (session && !dbNode?.loaded && !dbNode?.loading) void refreshDatabase(connection.id, session.sessionId, database);
    // only when the dialog opens
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const userSchemas = (dbNode?.schemas ?? []).filter((s) => !s.system);
  const loadedTables: TableRef[] = useMemo(
    () =>
      userSchemas.flatMap((s) =>
        (schemaNodes[schemaKey(connection.id, database, s.name)]?.objects?.tables ?? []).map((t) => ({
          schema: s.name,
          name: t.name,
        })),
      ),
    [userSchemas, schemaNodes, connection.id, database],
  );

  const serverMajor = parseMajor(session?.serverVersion);
  const newest = tools?.pgDump[0] ?? null;
  const busy = run.running;
  const ready = canStartBackup(form, {
    hasSession: session !== null,
    toolMajor: newest?.major ?? null,
    serverMajor,
    running: busy,
  });
  const choice = formatChoice(form.format);

  const chooseDestination = async () => {
    const path = await saveFileDialog({
      title: form.format === 'directory' ? 'Save to folder' : 'Save to file',
      defaultPath: form.destination ?? defaultBackupName(database, form.format),
      filters: choice.extension ? [{ name: choice.label, extensions: [choice.extension] }] : undefined,
    });
    if (path) update({ destination: path });
  };

  const start = () => {
    if (!session || !form.destination) return;
    const options = dumpOptions(form);
    const dest = form.destination;
    void run.run((executionId) => dumpDatabase(session.sessionId, database, options, dest, executionId));
  };

  const toggleSchema = (name: string) =>
    update({ schemas: form.schemas.includes(name) ? form.schemas.filter((s) => s !== name) : [...form.schemas, name] });
  const toggleTable = (t: TableRef) =>
    update({
      tables: form.tables.some((x) => sameTable(x, t)) ? form.tables.filter((x) => !sameTable(x, t)) : [...form.tables, t],
    });

  const hasOutcome = run.result !== null || run.error !== null;
  return (
    <DialogFrame
      title={
        <>
          Back up {database} <span className="tool-title-muted">· {connection.name}</span>
        </>
      }
      onClose={() => {
        if (!busy) onClose();
      }}
      hideClose={busy}
      width="640px"
      footer={
        busy ? (
          <>
            <span className="tool-spacer" />
            <Button onClick={run.cancel}>Cancel backup</Button>
          </>
        ) : (
          <>
            <span className="tool-spacer" />
            <Button onClick={onClose}>{run.result ? 'Close' : 'Cancel'}</Button>
            <Button variant="primary" disabled={!ready} onClick={start}>
              {hasOutcome ? 'Back up again' : 'Back up'}
            </Button>
          </>
        )
      }
    >
      <div className="tool-form">
        {toolsError ? (
          <ToolNotice tone="danger">{toolsError}</ToolNotice>
        ) : (
          <ToolStatus name="pg_dump" found={tools?.pgDump ?? null} searched={tools?.searched ?? []} needsMajor={serverMajor} />
        )}
        {session?.poolerMode ? (
          <ToolNotice tone="warn">
            This connection is in pooler mode. pg_dump needs a session-mode connection, so the backup may fail.
          </ToolNotice>
        ) : null}
        <Field label="Format" help={choice.hint}>
          <Select
            label="Format"
            value={form.format}
            disabled={busy}
            options={BACKUP_FORMATS.map((f) => ({ value: f.format, label: f.label }))}
            onChange={(v) => update({ format: v as BackupFormat, destination: null })}
          />
        </Field>
        <Field label="What to back up">
          <SegmentedControl<BackupScope>
            label="Scope"
            value={form.scope}
            onChange={(v) => !busy && update({ scope: v })}
            options={[
              { value: 'database', label: 'Whole database' },
              { value: 'schemas', label: 'Chosen schemas' },
              { value: 'tables', label: 'Chosen tables' },
            ]}
          />
        </Field>
        {form.scope === 'schemas' ? (
          <div className="tool-pick-list" aria-label="Schemas">
            {!dbNode?.loaded ? (
              <span className="text-muted">Loading…</span>
            ) : userSchemas.length === 0 ? (
              <span className="text-muted">No schemas</span>
            ) : (
              userSchemas.map((s) => (
                <label key={s.name} className="tool-check">
                  <input type="checkbox" disabled={busy} checked={form.schemas.includes(s.name)} onChange={() => toggleSchema(s.name)} />
                  <span>{s.name}</span>
                </label>
              ))
            )}
          </div>
        ) : null}
        {form.scope === 'tables' ? (
          <>
            <input
              className="tool-input"
              placeholder="Filter tables"
              aria-label="Filter tables"
              value={tableFilter}
              onChange={(e) => setTableFilter(e.target.value)}
            />
            <div className="tool-pick-list" aria-label="Tables">
              {loadedTables.length === 0 ? (
                <span className="text-muted">No tables loaded yet</span>
              ) : (
                filterTables(loadedTables, tableFilter).map((t) => (
                  <label key={`${t.schema}.${t.name}`} className="tool-check">
                    <input
                      type="checkbox"
                      disabled={busy}
                      checked={form.tables.some((x) => sameTable(x, t))}
                      onChange={() => toggleTable(t)}
                    />
                    <span>
                      <span className="text-muted">{t.schema}.</span>
                      {t.name}
                    </span>
                  </label>
                ))
              )}
            </div>
          </>
        ) : null}
        <Field label="Content">
          <SegmentedControl<BackupContent>
            label="Content"
            value={form.content}
            onChange={(v) => !busy && update({ content: v })}
            options={[
              { value: 'all', label: 'Schema and data' },
              { value: 'schema_only', label: 'Schema only' },
              { value: 'data_only', label: 'Data only' },
            ]}
          />
        </Field>
        <label className="tool-check">
          <input type="checkbox" disabled={busy} checked={form.noOwner} onChange={(e) => update({ noOwner: e.target.checked })} />
          <span>Leave out owners (--no-owner)</span>
        </label>
        <label className="tool-check">
          <input type="checkbox" disabled={busy} checked={form.noPrivileges} onChange={(e) => update({ noPrivileges: e.target.checked })} />
          <span>Leave out privileges (--no-privileges)</span>
        </label>
        {form.format === 'plain' ? (
          <label className="tool-check">
            <input type="checkbox" disabled={busy} checked={form.clean} onChange={(e) => update({ clean: e.target.checked })} />
            <span>Drop each object before creating it (--clean --if-exists)</span>
          </label>
        ) : null}
        <Field label="Skip the rows of tables" htmlFor="backup-skip" help="Comma-separated, e.g. public.audit_log, public.sessions">
          <input
            id="backup-skip"
            className="tool-input"
            placeholder="None"
            disabled={busy}
            value={form.skipRows}
            onChange={(e) => update({ skipRows: e.target.value })}
          />
        </Field>
        {compressible(form.format) ? (
          <div className="tool-figures">
            <Field label="Compression">
              <Select
                label="Compression"
                value={form.compression}
                disabled={busy}
                options={COMPRESSION_CHOICES}
                onChange={(v) => update({ compression: v })}
              />
            </Field>
            {form.format === 'directory' ? (
              <Field label="Parallel jobs" htmlFor="backup-jobs">
                <input
                  id="backup-jobs"
                  className="tool-input"
                  type="number"
                  min={1}
                  max={32}
                  disabled={busy}
                  value={form.jobs}
                  onChange={(e) => update({ jobs: e.target.value })}
                />
              </Field>
            ) : null}
          </div>
        ) : null}
        <Field label={form.format === 'directory' ? 'Save to folder' : 'Save to file'}>
          <div className="tool-path-row">
            <input className="tool-input" readOnly placeholder="Not chosen yet" aria-label="Destination" value={form.destination ?? ''} />
            <Button disabled={busy} onClick={() => void chooseDestination()}>
              Choose…
            </Button>
          </div>
        </Field>
        {busy ? <ToolActivity lines={run.lines} objects={run.objects} noun="tables" /> : null}
        {!busy && run.cancelled ? <div className="tool-outcome">Cancelled. Nothing was kept.</div> : null}
        {!busy && run.error ? <ErrorBlock text={run.error} /> : null}
        {!busy && run.result ? (
          <div className="tool-outcome" role="status">
            <div className="tool-outcome-line">
              <Check size={13} className="text-ok" aria-hidden />
              <span>
                Saved {formatBytes(run.result.bytes)} to {run.result.path} in {(run.result.elapsedMs / 1000).toFixed(1)} s.
              </span>
            </div>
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
