// The output area of a console: result tabs, Messages and Plan, the run status,
// the run error and the error panel of a failed statement.

import { Check, Loader2 } from 'lucide-react';
import { useState } from 'react';
import { useStore } from 'zustand';
import { formatCount, formatRunTime } from '../../lib/format';
import type { RunSqlResult, StatementResult } from '../../lib/types';
import { isCancelled } from '../../stores/ipc/invoke';
import { consoleOf, consolesStore, setOutput } from '../../stores/consoles/consolesStore';
import { exportResultRows } from '../../stores/transfer/exports';
import { ResultExportMenu } from '../export/ExportMenus';
import { PlanView } from '../explain/PlanView';
import { ResultGrid } from '../grid/ResultGrid';
import { KeyHint } from '../ui/KeyHint';
import { OutputTabs } from '../ui/OutputTabs';
import { choiceOfTab, messagesTransactionLine, outputTabs, selectedTab, statementSummary, statusText } from './outputModel';

function ErrorPanel({ result }: { result: StatementResult }) {
  const e = result.error!;
  return (
    <div className="console-error-panel" role="alert">
      <div className="console-error-head">
        <strong>{e.severity ?? 'ERROR'}</strong>
        {e.code ? <span className="console-error-code">SQLSTATE {e.code}</span> : null}
      </div>
      <div className="console-error-message">{e.message}</div>
      {e.detail ? <div>Detail: {e.detail}</div> : null}
      {e.hint ? <div>Hint: {e.hint}</div> : null}
      {e.position ? (
        <div className="console-error-where">
          Marked in the editor at character {e.position} of statement {result.index + 1}.
        </div>
      ) : null}
    </div>
  );
}

function MessagesList({ run, tx }: { run: RunSqlResult; tx: RunSqlResult['transaction'] }) {
  const txLine = messagesTransactionLine(run.transaction, tx);
  return (
    <div className="console-messages" aria-label="Messages">
      {run.results.map((r) => (
        <div key={`r${r.index}`} className="console-message">
          <span className="console-message-no tabular">{r.index + 1}</span>
          <span className={r.error ? 'text-danger' : undefined}>
            {r.error ? (r.error.code ? `${r.error.message} (${r.error.code})` : r.error.message) : statementSummary(r)}
          </span>
          <span className="console-message-time tabular">{formatRunTime(r.elapsedMs)}</span>
        </div>
      ))}
      {run.notices.map((n, i) => (
        <div key={`n${i}`} className={`console-message ${n.severity === 'WARNING' ? 'text-warn' : ''}`}>
          <span className="console-message-no">·</span>
          <span>
            {n.severity}: {n.message}
            {n.detail ? ` — ${n.detail}` : ''}
            {n.hint ? ` (hint: ${n.hint})` : ''}
          </span>
        </div>
      ))}
      {txLine ? (
        <div className="console-message console-tx-line">
          <span className="console-message-no" />
          <span>{txLine}</span>
        </div>
      ) : null}
    </div>
  );
}

/** `exportName` is the default file name of an exported result, without its extension. */
export function ConsoleOutput({ tabId, exportName }: { tabId: string; exportName: string }) {
  const record = useStore(consolesStore, (s) => consoleOf(s, tabId));
  const [selectedRows, setSelectedRows] = useState<Record<string, number | null>>({});
  const tabs = outputTabs(record);
  const selected = selectedTab(tabs, record.output, record.run);
  const status = statusText(record);
  const result = selected.startsWith('r') ? record.run?.results.find((r) => `r${r.index}` === selected) : undefined;
  const hasContent =
    record.run !== null ||
    record.running ||
    record.error !== null ||
    record.explain !== null ||
    record.explaining ||
    record.explainError !== null;

  const choose = (id: string) => {
    setSelectedRows({});
    setOutput(tabId, choiceOfTab(id, record.run));
  };

  let body = null;
  if (hasContent) {
    if (selected === 'explain') {
      body = record.explaining ? (
        <div className="console-note">Explaining…</div>
      ) : record.explainError !== null ? (
        <pre className="console-note text-danger">{record.explainError}</pre>
      ) : record.explain ? (
        <PlanView result={record.explain} />
      ) : null;
    } else if (selected === 'messages') {
      body = record.run ? <MessagesList run={record.run} tx={record.tx} /> : null;
    } else if (result && result.error) {
      body = <ErrorPanel result={result} />;
    } else if (result) {
      body = (
        <div className={`console-result ${record.running ? 'is-stale' : ''}`}>
          {result.truncated ? (
            <div className="console-truncated">
              Showing the first {formatCount(result.rows.length)} rows; there are more. Add a LIMIT, or export the query for all of them.
            </div>
          ) : null}
          <ResultGrid
            key={`${selected}`}
            columns={result.columns}
            rows={result.rows}
            selectedRow={selectedRows[selected] ?? null}
            onSelectRow={(i) => setSelectedRows({ [selected]: i })}
            label={`Result ${result.index + 1}`}
          />
        </div>
      );
    }
  }

  return (
    <div className="console-output">
      <div className="console-output-head">
        <OutputTabs tabs={tabs} selected={selected} onSelect={choose} />
        {result && result.returnsRows && !result.error ? (
          <ResultExportMenu onExport={(format) => void exportResultRows(exportName, format, result.columns, result.rows)} />
        ) : null}
        <span className="console-output-status" role="status">
          {record.running ? (
            <Loader2 size={13} className="spin" aria-hidden />
          ) : status && status !== 'Failed' && status !== 'Cancelled' ? (
            <Check size={13} className="text-ok" aria-hidden />
          ) : null}
          {status ? <span className={status === 'Failed' ? 'text-danger' : undefined}>{status}</span> : null}
        </span>
      </div>
      {record.error !== null && isCancelled(record.error) ? (
        <div className="console-note">{record.run ? 'Cancelled. The results below are from the previous run.' : 'Cancelled.'}</div>
      ) : record.error !== null ? (
        <pre className="console-alert" role="alert">
          {record.error}
        </pre>
      ) : null}
      <div className="console-output-body">
        {hasContent ? (
          body
        ) : (
          <div className="console-hint">
            Run the statement at the caret <KeyHint keys="Ctrl ⏎" />, or all of them <KeyHint keys="Ctrl Shift ⏎" />
          </div>
        )}
      </div>
    </div>
  );
}
