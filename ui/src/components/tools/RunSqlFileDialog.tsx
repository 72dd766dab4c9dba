// Runs a .sql file from disk on one database: choose the file and what happens on
// an error, confirm, watch the progress, read the summary.

import { useRef, useState } from 'react';
import { openFileDialog } from '../../lib/bridge';
import { formatBytes, formatCount } from '../../lib/format';
import { formatDuration } from '../../lib/toolFormat';
import type { ScriptOptions, ScriptRunSummary, SqlFileInfo } from '../../lib/types';
import { confirmAction, type ScriptTarget } from '../../stores/dialogs/dialogStores';
import { databaseKey, explorerStore, refreshDatabase, refreshSchema } from '../../stores/explorer/explorerStore';
import { refreshDatabases } from '../../stores/connections/profilesStore';
import {
  cancelRun,
  listenForExecution,
  newRunId,
  runSqlFile,
  sqlFileInfo,
  useElapsed,
  type ScriptProgress,
} from '../../stores/dialogs/toolRun';
import { DialogFrame } from '../dialogs/DialogFrame';
import { Button } from '../ui/Button';
import { Field } from '../ui/Field';
import { SegmentedControl } from '../ui/SegmentedControl';
import {
  INITIAL_SCRIPT_OPTIONS,
  runFileMessage,
  skippedHeading,
  summaryDetail,
  summaryStatus,
  withSingleTransaction,
} from './runSqlFileModel';
import { ProgressBar } from './ToolParts';
import './tools.css';

type Phase = 'setup' | 'running' | 'done';
type FileChoice = SqlFileInfo & { path: string };

function reloadTarget(target: ScriptTarget) {
  const { connection, sessionId, database } = target;
  void refreshDatabase(connection.id, sessionId, database).then(() => {
    const node = explorerStore.getState().databases[databaseKey(connection.id, database)];
    for (const s of node?.schemas ?? []) void refreshSchema(connection.id, sessionId, database, s.name);
  });
  void refreshDatabases(connection.id);
}

export default function RunSqlFileDialog({ target, onClose }: { target: ScriptTarget; onClose: () => void }) {
  const [file, setFile] = useState<FileChoice | null>(null);
  const [options, setOptions] = useState<ScriptOptions>(INITIAL_SCRIPT_OPTIONS);
  const [phase, setPhase] = useState<Phase>('setup');
  const [progress, setProgress] = useState<ScriptProgress | null>(null);
  const [summary, setSummary] = useState<ScriptRunSummary | null>(null);
  const [error, setError] = useState<string | null>(null);
  const runId = useRef<string | null>(null);
  const elapsed = useElapsed(phase === 'running');

  const choose = async () => {
    const path = await openFileDialog({
      title: 'Choose a SQL file',
      filters: [
        { name: 'SQL', extensions: ['sql'] },
        { name: 'All files', extensions: ['*'] },
      ],
    });
    if (!path) return;
    setError(null);
    try {
      const info = await sqlFileInfo(path);
      setFile({ ...info, path });
    } catch (err) {
      setFile(null);
      setError(String(err));
    }
  };

  const start = async () => {
    if (!file) return;
    const confirmed = await confirmAction({
      title: 'Run this file?',
      message: runFileMessage(file, target.database, target.connection.name, options),
      confirmLabel: 'Run',
      danger: true,
    });
    if (!confirmed) return;
    const executionId = newRunId();
    runId.current = executionId;
    setPhase('running');
    setError(null);
    setSummary(null);
    setProgress({ executionId, statementsDone: 0, bytesRead: 0, totalBytes: file.sizeBytes, errors: 0, currentPreview: '' });
    const stop = await listenForExecution<ScriptProgress>('script-progress', executionId, (p) => {
      if (runId.current === executionId) setProgress(p);
    });
    try {
      setSummary(await runSqlFile(target.sessionId, target.database, file.path, options, executionId));
    } catch (err) {
      setError(String(err));
    } finally {
      stop();
      runId.current = null;
      setPhase('done');
      reloadTarget(target);
    }
  };

  const cancel = () => {
    if (runId.current) cancelRun(runId.current);
  };

  const again = () => {
    setFile(null);
    setSummary(null);
    setError(null);
    setProgress(null);
    setPhase('setup');
  };

  const running = phase === 'running';
  const footer =
    phase === 'setup' ? (
      <>
        <span className="tool-footer-error text-danger" title={error ?? undefined}>
          {error}
        </span>
        <Button onClick={onClose}>Cancel</Button>
        <Button variant="primary" disabled={!file} onClick={() => void start()}>
          Run file
        </Button>
      </>
    ) : running ? (
      <>
        <span className="tool-spacer" />
        <Button onClick={cancel}>Cancel run</Button>
      </>
    ) : (
      <>
        <span className="tool-spacer" />
        <Button onClick={again}>Run another file</Button>
        <Button variant="primary" onClick={onClose}>
          Done
        </Button>
      </>
    );

  return (
    <DialogFrame
      title={
        <>
          Run SQL file{' '}
          <span className="tool-title-muted">
            {target.database} on {target.connection.name}
          </span>
        </>
      }
      onClose={() => {
        if (!running) onClose();
      }}
      hideClose={running}
      closeOnOutsideClick={false}
      width="640px"
      footer={footer}
    >
      <div className="tool-form">
        {phase === 'setup' ? (
          <>
            <div className="tool-path-row">
              <Button onClick={() => void choose()}>{file ? 'Choose another file...' : 'Choose file...'}</Button>
              {file ? (
                <span>
                  {file.name} <span className="text-muted">{formatBytes(file.sizeBytes)}</span>
                </span>
              ) : null}
            </div>
            <Field label="When a statement fails">
              <SegmentedControl<'stop' | 'continue'>
                label="When a statement fails"
                value={options.stopOnError ? 'stop' : 'continue'}
                onChange={(v) => setOptions((o) => ({ ...o, stopOnError: v === 'stop' }))}
                options={[
                  { value: 'stop', label: 'Stop' },
                  { value: 'continue', label: 'Continue', title: 'Run the rest and list the failures' },
                ]}
              />
            </Field>
            <div>
              <label className="tool-check">
                <input
                  type="checkbox"
                  checked={options.singleTransaction}
                  onChange={(e) => setOptions((o) => withSingleTransaction(o, e.target.checked))}
                />
                <span>Run in a single transaction</span>
              </label>
              <p className="tool-note tool-check-help">
                {options.singleTransaction
                  ? 'Nothing is kept unless every statement succeeds, so it stops at the first error.'
                  : 'Each statement is applied as it runs; an error leaves what ran before it in place.'}
              </p>
            </div>
            <p className="tool-note">
              The file is read from disk as it runs, so large dumps are fine. COPY ... FROM stdin blocks load their data; psql commands such
              as \connect are skipped.
            </p>
          </>
        ) : null}
        {running && progress ? (
          <>
            <div>
              {file?.name}{' '}
              <span className="text-muted">
                {formatBytes(progress.bytesRead)} of {formatBytes(progress.totalBytes)}
              </span>
            </div>
            <ProgressBar label="Bytes of the file read" value={progress.totalBytes > 0 ? progress.bytesRead / progress.totalBytes : null} />
            <div className="tool-figures">
              <Figure label="Statements" value={formatCount(progress.statementsDone)} />
              <Figure label="Errors" value={formatCount(progress.errors)} danger={progress.errors > 0} />
              <Figure label="Elapsed" value={formatDuration(elapsed)} />
            </div>
            <div className="tool-preview" title={progress.currentPreview}>
              {progress.currentPreview || 'Starting...'}
            </div>
          </>
        ) : null}
        {phase === 'done' && summary ? <SummaryView summary={summary} /> : null}
        {phase === 'done' && !summary ? (
          <div className="tool-notice tool-notice-danger" role="alert">
            {error ?? 'The run ended without a result.'}
          </div>
        ) : null}
      </div>
    </DialogFrame>
  );
}

function Figure({ label, value, danger }: { label: string; value: string; danger?: boolean }) {
  return (
    <div className="tool-figure">
      <span className="tool-figure-label">{label}</span>
      <span className={`tool-figure-value ${danger ? 'text-danger' : ''}`}>{value}</span>
    </div>
  );
}

function SummaryView({ summary }: { summary: ScriptRunSummary }) {
  const status = summaryStatus(summary);
  const toneClass = status.tone === 'ok' ? 'text-ok' : status.tone === 'warn' ? 'text-warn' : 'text-danger';
  const more = summary.errorCount - summary.errors.length;
  return (
    <div className="tool-outcome" role="status">
      <div className={toneClass}>{status.text}</div>
      <div className="text-muted">{summaryDetail(summary)}</div>
      {summary.errors.length > 0 ? (
        <ul className="script-errors" aria-label="Failed statements">
          {summary.errors.map((e, i) => (
            <li key={i}>
              <div className="script-error-head">
                Line {e.line} · statement {e.index}
                {e.code ? ` · ${e.code}` : ''}
              </div>
              <div className="script-error-message">{e.message}</div>
            </li>
          ))}
          {more > 0 ? <li>and {formatCount(more)} more</li> : null}
        </ul>
      ) : null}
      {summary.warningCount > 0 ? (
        <details>
          <summary>{skippedHeading(summary.warningCount)}</summary>
          <ul>
            {summary.warnings.map((w, i) => (
              <li key={i}>
                Line {w.line}: {w.message}
              </li>
            ))}
          </ul>
        </details>
      ) : null}
    </div>
  );
}
