// Loading a CSV file into a table: choose the file, check how it reads, map its
// columns to the table's, then one COPY with progress, cancel and a summary.

import { AlertTriangle } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { openFileDialog } from '../../lib/bridge';
import { formatBytes } from '../../lib/format';
import type { ColumnInfo, CsvImportResult, CsvOptions, CsvPreview } from '../../lib/types';
import { newExecutionId } from '../../stores/ipc/invoke';
import { cancelImport, importCsv, previewCsv, refreshImportedTable, tableColumns } from '../../stores/transfer/csvImport';
import { profilesStore } from '../../stores/connections/profilesStore';
import type { CsvTarget } from '../../stores/dialogs/dialogStores';
import { DialogFrame } from '../dialogs/DialogFrame';
import { Button } from '../ui/Button';
import { Field } from '../ui/Field';
import { Select } from '../ui/Select';
import { listenForExecution, useElapsed } from '../../stores/dialogs/toolRun';
import { ProgressBar } from '../tools/ToolParts';
import {
  ALL_SKIPPED_TEXT,
  DEFAULT_CSV_OPTIONS,
  DELIMITERS,
  QUOTES,
  autoMapping,
  checkMapping,
  duplicateText,
  fileName,
  guessDelimiter,
  importSummary,
  mappingInForce,
  missingText,
  previewIntro,
  rowsSentText,
  targetColumns,
  type Mapping,
} from './importCsvModel';
import './csv.css';

const SKIP = '\u0000skip';
const READ_ONLY_TEXT = 'This connection is read-only. Edit the connection to allow changes.';

interface CsvImportProgress {
  executionId: string;
  bytesRead: number;
  totalBytes: number;
  rows: number;
}

type Phase = 'setup' | 'running' | 'done';

export default function ImportCsvDialog({ target, onClose }: { target: CsvTarget; onClose: () => void }) {
  const readOnly = useStore(profilesStore, (s) => s.sessions[target.connection.id]?.readOnly ?? false);
  const [file, setFile] = useState<{ path: string; name: string } | null>(null);
  const [options, setOptions] = useState<CsvOptions>(DEFAULT_CSV_OPTIONS);
  const [preview, setPreview] = useState<CsvPreview | null>(null);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [columns, setColumns] = useState<ColumnInfo[] | null>(null);
  const [columnsError, setColumnsError] = useState<string | null>(null);
  const [overrides, setOverrides] = useState<Mapping | null>(null);
  const [phase, setPhase] = useState<Phase>('setup');
  const [progress, setProgress] = useState<CsvImportProgress | null>(null);
  const [result, setResult] = useState<CsvImportResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const runId = useRef<string | null>(null);
  const previewAsk = useRef(0);
  const elapsed = useElapsed(phase === 'running');

  useEffect(() => {
    tableColumns(target)
      .then(setColumns)
      .catch((e: unknown) => setColumnsError(String(e)));
  }, [target]);

  // The preview follows the file and the options, 150 ms after the last change.
  useEffect(() => {
    if (!file) return;
    const ask = ++previewAsk.current;
    const timer = window.setTimeout(() => {
      previewCsv(file.path, options)
        .then((answer) => {
          if (ask !== previewAsk.current) return;
          setPreview(answer);
          setPreviewError(null);
        })
        .catch((e: unknown) => {
          if (ask !== previewAsk.current) return;
          setPreview(null);
          setPreviewError(String(e));
        });
    }, 150);
    return () => window.clearTimeout(timer);
  }, [file, options]);

  const targets = useMemo(() => (columns ? targetColumns(columns) : []), [columns]);
  const automatic = useMemo(
    () =>
      autoMapping(
        preview?.headers ?? null,
        preview?.columns ?? 0,
        targets.map((t) => t.name),
      ),
    [preview, targets],
  );
  const mapping = mappingInForce(overrides, automatic);
  const checks = checkMapping(mapping, columns ?? []);
  const canImport =
    phase === 'setup' && !readOnly && preview !== null && columns !== null && checks.mapped > 0 && checks.duplicates.length === 0;

  async function chooseFile() {
    const path = await openFileDialog({
      filters: [
        { name: 'CSV', extensions: ['csv', 'tsv', 'txt'] },
        { name: 'All files', extensions: ['*'] },
      ],
    });
    if (!path) return;
    const delimiter = await guessDelimiter(options, (o) => previewCsv(path, o));
    setOverrides(null);
    setPreview(null);
    setPreviewError(null);
    setOptions((o) => ({ ...o, delimiter }));
    setFile({ path, name: fileName(path) });
  }

  function changeOptions(patch: Partial<CsvOptions>) {
    if (patch.delimiter !== undefined || patch.quote !== undefined || patch.header !== undefined) setOverrides(null);
    setOptions((o) => ({ ...o, ...patch }));
  }

  function chooseTarget(index: number, value: string) {
    const next = [...mapping];
    next[index] = value === SKIP ? null : value;
    setOverrides(next);
  }

  async function startImport() {
    if (!file || !canImport) return;
    const id = newExecutionId();
    runId.current = id;
    setPhase('running');
    setError(null);
    setResult(null);
    setProgress({ executionId: id, bytesRead: 0, totalBytes: preview?.totalBytes ?? 0, rows: 0 });
    const stop = await listenForExecution<CsvImportProgress>('csv-import-progress', id, setProgress);
    try {
      const done = await importCsv(target, file.path, mapping, options, id);
      setResult(done);
      refreshImportedTable(target);
    } catch (e) {
      setError(String(e));
    } finally {
      stop();
      runId.current = null;
      setPhase('done');
    }
  }

  const running = phase === 'running';
  const title = (
    <>
      Import CSV into {target.schema}.{target.table}
      <span className="csv-title-note">
        {target.database} on {target.connection.name}
      </span>
    </>
  );
  const footer =
    phase === 'running' ? (
      <>
        <span className="csv-spacer" />
        <Button onClick={() => runId.current && cancelImport(runId.current)}>Cancel import</Button>
      </>
    ) : phase === 'done' ? (
      <>
        {result ? null : <Button onClick={() => setPhase('setup')}>Back to the mapping</Button>}
        <span className="csv-spacer" />
        <Button variant="primary" onClick={onClose}>
          Done
        </Button>
      </>
    ) : (
      <>
        <span className="csv-spacer" />
        <Button onClick={onClose}>Cancel</Button>
        <Button variant="primary" disabled={!canImport} onClick={() => void startImport()}>
          Import
        </Button>
      </>
    );

  return (
    <DialogFrame
      title={title}
      width="920px"
      onClose={() => {
        if (!running) onClose();
      }}
      hideClose={running}
      closeOnOutsideClick={false}
      footer={footer}
      bodyClassName="csv-body"
    >
      {phase === 'setup' ? (
        <SetupView
          readOnly={readOnly}
          file={file}
          options={options}
          preview={preview}
          previewError={previewError}
          columnsError={columnsError}
          target={target}
          targets={targets}
          mapping={mapping}
          duplicates={checks.duplicates}
          allSkipped={preview !== null && checks.mapped === 0}
          missing={checks.missing}
          onChooseFile={() => void chooseFile()}
          onOptions={changeOptions}
          onTarget={chooseTarget}
        />
      ) : phase === 'running' ? (
        <div className="csv-running" aria-live="polite">
          <div>
            {file?.name} · {formatBytes(progress?.bytesRead ?? 0)} of {formatBytes(progress?.totalBytes ?? 0)}
          </div>
          <ProgressBar
            label="Bytes of the file sent"
            value={progress && progress.totalBytes > 0 ? progress.bytesRead / progress.totalBytes : null}
          />
          <div className="csv-muted">{rowsSentText(progress?.rows ?? 0, elapsed)}</div>
          <div className="csv-muted">The rows become visible together, when the whole file is in.</div>
        </div>
      ) : result ? (
        <p className="csv-summary">{importSummary(result.rows, target.schema, target.table, result.elapsedMs)}</p>
      ) : error === 'cancelled' ? (
        <p className="csv-summary">The import was cancelled and nothing was loaded.</p>
      ) : (
        <div role="alert" className="csv-failed">
          <strong>The import failed and nothing was loaded.</strong>
          <pre>{error}</pre>
        </div>
      )}
    </DialogFrame>
  );
}

function SetupView(props: {
  readOnly: boolean;
  file: { path: string; name: string } | null;
  options: CsvOptions;
  preview: CsvPreview | null;
  previewError: string | null;
  columnsError: string | null;
  target: CsvTarget;
  targets: ColumnInfo[];
  mapping: Mapping;
  duplicates: string[];
  allSkipped: boolean;
  missing: string[];
  onChooseFile: () => void;
  onOptions: (patch: Partial<CsvOptions>) => void;
  onTarget: (index: number, value: string) => void;
}) {
  const { file, options, preview, mapping } = props;
  const choices = [
    { value: SKIP, label: 'Skip this column' },
    ...props.targets.map((t) => ({ value: t.name, label: `${t.name}  ·  ${t.typeName}` })),
  ];
  return (
    <div className="csv-setup">
      {props.readOnly ? <Warning text={READ_ONLY_TEXT} /> : null}
      <div className="csv-file-line">
        <Button onClick={props.onChooseFile}>{file ? 'Choose another file...' : 'Choose file...'}</Button>
        {file ? (
          <span>
            {file.name}
            {preview ? <span className="csv-muted"> · {formatBytes(preview.totalBytes)}</span> : null}
          </span>
        ) : null}
      </div>
      {file ? (
        <div className="csv-options">
          <Field label="Delimiter">
            <Select label="Delimiter" value={options.delimiter} onChange={(v) => props.onOptions({ delimiter: v })} options={DELIMITERS} />
          </Field>
          <Field label="Quote character">
            <Select label="Quote character" value={options.quote} onChange={(v) => props.onOptions({ quote: v })} options={QUOTES} />
          </Field>
          <Field label="NULL text" htmlFor="csv-null" help="Empty: an empty field is NULL.">
            <input
              id="csv-null"
              className="csv-input"
              placeholder="Empty field"
              value={options.nullString}
              onChange={(e) => props.onOptions({ nullString: e.target.value })}
            />
          </Field>
          <Field label="Header">
            <label className="csv-check">
              <input type="checkbox" checked={options.header} onChange={(e) => props.onOptions({ header: e.target.checked })} />
              First row has names
            </label>
          </Field>
        </div>
      ) : null}
      {props.previewError ? <div className="csv-error">{props.previewError}</div> : null}
      {props.columnsError ? (
        <div className="csv-error">
          Couldn't read the columns of {props.target.schema}.{props.target.table}: {props.columnsError}
        </div>
      ) : null}
      {preview ? (
        <>
          <p className="csv-muted">{previewIntro(preview.rows.length, preview.more)}</p>
          <div className="csv-preview">
            <table>
              <thead>
                <tr>
                  {mapping.map((m, i) => (
                    <th key={i} className={m === null ? 'is-skipped' : undefined}>
                      <Select
                        size="sm"
                        label={`Table column for file column ${i + 1}`}
                        value={m ?? SKIP}
                        onChange={(v) => props.onTarget(i, v)}
                        options={choices}
                      />
                      {m !== null && props.duplicates.includes(m) ? (
                        <span className="csv-invalid" aria-label="Goes to the same column as another">
                          !
                        </span>
                      ) : null}
                      {preview.headers ? <div className="csv-header-name">{preview.headers[i] ?? ''}</div> : null}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {preview.rows.map((row, r) => (
                  <tr key={r}>
                    {mapping.map((m, i) => (
                      <td key={i} className={m === null ? 'is-skipped' : undefined}>
                        {i >= row.length ? '' : row[i] === null ? <span className="csv-muted">NULL</span> : row[i]}
                      </td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
            {preview.rows.length === 0 ? <p className="csv-muted">The file has no rows after the header.</p> : null}
          </div>
          {props.duplicates.length > 0 ? <Warning text={duplicateText(props.duplicates)} /> : null}
          {props.allSkipped ? <Warning text={ALL_SKIPPED_TEXT} /> : null}
          {props.missing.length > 0 ? <Warning text={missingText(props.missing)} /> : null}
        </>
      ) : null}
    </div>
  );
}

function Warning({ text }: { text: string }) {
  return (
    <div className="csv-warning">
      <AlertTriangle size={13} /> {text}
    </div>
  );
}
