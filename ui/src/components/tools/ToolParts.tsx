// The pieces the client-tool dialogs share: the tool's status line, notices,
// the activity box of a running tool and the progress bar.

import { AlertTriangle, Check, Loader2 } from 'lucide-react';
import type { ReactNode } from 'react';
import { formatCount } from '../../lib/format';
import type { PgToolEntry } from '../../lib/types';
import './tools.css';

export function ToolNotice({ tone, children }: { tone: 'warn' | 'danger'; children: ReactNode }) {
  return (
    <div className={`tool-notice tool-notice-${tone}`} role={tone === 'danger' ? 'alert' : undefined}>
      <AlertTriangle size={13} aria-hidden />
      <span>{children}</span>
    </div>
  );
}

export function ToolStatus({
  name,
  found,
  searched,
  needsMajor,
}: {
  name: string;
  found: PgToolEntry[] | null;
  searched: string[];
  needsMajor?: number | null;
}) {
  if (found === null) return <div className="tool-status text-muted">Looking for {name}…</div>;
  const newest = found[0];
  if (!newest) {
    return (
      <ToolNotice tone="danger">
        {name} not found - install the PostgreSQL client tools. Looked in {searched.join(', ')}.
      </ToolNotice>
    );
  }
  return (
    <>
      <div className="tool-status">
        <Check size={13} className="text-ok" aria-hidden />
        <span>
          {name} {newest.version}
        </span>
        <span className="text-muted tool-path" title={newest.path}>
          {' · '}
          {newest.path}
        </span>
      </div>
      {needsMajor != null && newest.major < needsMajor ? (
        <ToolNotice tone="warn">
          The newest {name} is version {newest.major}, older than this server (version {needsMajor}). Install the PostgreSQL {needsMajor}{' '}
          client tools.
        </ToolNotice>
      ) : null}
    </>
  );
}

export function ToolActivity({ lines, objects, noun = 'objects' }: { lines: string[]; objects: number; noun?: string }) {
  return (
    <div className="tool-activity" aria-live="polite">
      <div className="tool-activity-status">
        <Loader2 size={13} className="spin" aria-hidden />
        <span>Working…</span>
        <span className="text-muted">
          {formatCount(objects)} {noun}
        </span>
      </div>
      <pre className="tool-activity-lines">{lines.join('\n')}</pre>
    </div>
  );
}

/** A 6 px bar; `value` is a fraction of 1, or absent when unknown. */
export function ProgressBar({ value, label }: { value: number | null | undefined; label: string }) {
  const percent = value == null ? null : Math.round(Math.min(1, Math.max(0, value)) * 100);
  return (
    <div
      className="progress-bar"
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent ?? undefined}
    >
      <div className="progress-bar-fill" style={{ width: `${percent ?? 0}%` }} />
    </div>
  );
}

export function ErrorBlock({ text }: { text: string }) {
  return (
    <pre className="tool-error" role="alert">
      {text}
    </pre>
  );
}
