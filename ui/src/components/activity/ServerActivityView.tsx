// The activity tab: the server's sessions and locks, read again every 2 s while shown.

import { Ban, Copy, OctagonX, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { toast } from 'sonner';
import { useStore } from 'zustand';
import type { ActivityRow, LockRow } from '../../lib/adminRecords';
import { collapseText, formatAge } from '../../lib/age';
import { readLocks, readSessions, signalSession } from '../../stores/admin/adminActions';
import { profilesStore } from '../../stores/connections/profilesStore';
import type { ActivityTab } from '../../stores/tabs/tabsStore';
import { useWidth } from '../console/useWidth';
import { Button } from '../ui/Button';
import { ConnectionBadge } from '../ui/ConnectionBadge';
import { SegmentedControl } from '../ui/SegmentedControl';
import { SqlText } from '../ui/SqlText';
import { ToggleSwitch } from '../ui/ToggleSwitch';
import { filterSessions, isClientBackend, stateTone } from './activityModel';
import '../admin/admin.css';

export const ACTIVITY_REFRESH_MS = 2000;

type View = 'sessions' | 'locks';

export function ServerActivityView({ tab, shown }: { tab: ActivityTab; shown: boolean }) {
  const sessionId = useStore(profilesStore, (s) => s.sessions[tab.connection.id]?.sessionId ?? null);
  const color = useStore(profilesStore, (s) => s.profiles.find((p) => p.id === tab.connection.id)?.color ?? null);
  const [view, setView] = useState<View>('sessions');
  const [hideIdle, setHideIdle] = useState(true);
  const [thisDbOnly, setThisDbOnly] = useState(false);
  const [background, setBackground] = useState(false);
  const [allLocks, setAllLocks] = useState(false);
  const [autoRefresh, setAutoRefresh] = useState(true);
  const [sessions, setSessions] = useState<ActivityRow[] | null>(null);
  const [locks, setLocks] = useState<LockRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [lastRead, setLastRead] = useState<Date | null>(null);
  const [selectedPid, setSelectedPid] = useState<number | null>(null);
  const inFlight = useRef(false);
  const [barRef, width] = useWidth<HTMLDivElement>();
  const database = tab.database;

  const read = useCallback(async () => {
    if (!sessionId || inFlight.current) return;
    inFlight.current = true;
    setLoading(true);
    try {
      if (view === 'sessions') setSessions(await readSessions(sessionId, database));
      else setLocks(await readLocks(sessionId, database, allLocks));
      setError(null);
      setLastRead(new Date());
    } catch (err) {
      setError(String(err));
    } finally {
      inFlight.current = false;
      setLoading(false);
    }
  }, [sessionId, database, view, allLocks]);

  useEffect(() => {
    void read();
  }, [read]);

  useEffect(() => {
    if (!autoRefresh || !shown) return undefined;
    const tick = () => {
      if (document.visibilityState !== 'hidden') void read();
    };
    tick();
    const timer = window.setInterval(tick, ACTIVITY_REFRESH_MS);
    document.addEventListener('visibilitychange', tick);
    return () => {
      window.clearInterval(timer);
      document.removeEventListener('visibilitychange', tick);
    };
  }, [autoRefresh, shown, read]);

  const shownSessions = useMemo(
    () => (sessions ? filterSessions(sessions, { hideIdle, thisDatabaseOnly: thisDbOnly, background }, database) : []),
    [sessions, hideIdle, thisDbOnly, background, database],
  );
  const selected = selectedPid === null ? null : (shownSessions.find((r) => r.pid === selectedPid) ?? null);

  if (!sessionId) return <div className="activity activity-empty">{tab.connection.name} is not connected.</div>;

  const signal = async (row: ActivityRow, terminate: boolean) => {
    if (await signalSession(sessionId, database, row, terminate)) await read();
  };

  const status =
    view === 'sessions' ? (sessions ? `${shownSessions.length} of ${sessions.length} sessions` : '') : locks ? `${locks.length} locks` : '';
  const statusText = status && lastRead ? `${status} · ${lastRead.toLocaleTimeString()}` : status;

  return (
    <div className="activity" data-testid="server-activity">
      <div className="activity-bar" ref={barRef}>
        <span className="activity-chip" title={`Activity of the server behind ${database} on ${tab.connection.name}`}>
          <ConnectionBadge id={tab.connection.id} name={tab.connection.name} color={color} size="sm" />
          {database}
        </span>
        <SegmentedControl<View>
          label="View"
          value={view}
          onChange={setView}
          options={[
            { value: 'sessions', label: 'Sessions' },
            { value: 'locks', label: 'Locks' },
          ]}
        />
        {view === 'sessions' ? (
          <>
            <Switch label="Hide idle" title="Leave out sessions doing nothing" checked={hideIdle} onChange={setHideIdle} />
            <Switch label="This database only" checked={thisDbOnly} onChange={setThisDbOnly} />
            <Switch
              label="Background"
              title="Show the server's own processes: autovacuum, WAL writer..."
              checked={background}
              onChange={setBackground}
            />
          </>
        ) : (
          <Switch label="All locks" title="Off: only locks that wait or are waited on" checked={allLocks} onChange={setAllLocks} />
        )}
        <span className="activity-spacer" />
        {width >= 1040 ? <span className="activity-status">{statusText}</span> : null}
        <Switch
          label="Auto-refresh"
          title={`Read again every ${ACTIVITY_REFRESH_MS / 1000} s while this tab is shown`}
          checked={autoRefresh}
          onChange={setAutoRefresh}
        />
        <Button
          variant="ghost"
          size={width < 900 ? 'icon-sm' : 'sm'}
          title="Read again now"
          aria-label="Refresh"
          disabled={loading}
          onClick={() => void read()}
        >
          <RefreshCw size={14} className={loading ? 'spin' : undefined} />
          {width < 900 ? null : <span>Refresh</span>}
        </Button>
      </div>
      {error ? <div className="activity-error">{error}</div> : null}
      <div className="activity-list">
        {view === 'sessions' ? (
          sessions === null ? (
            <div className="activity-note">Loading…</div>
          ) : shownSessions.length === 0 ? (
            <div className="activity-note">No sessions match the filters.</div>
          ) : (
            <SessionTable
              rows={shownSessions}
              selectedPid={selectedPid}
              onSelect={(pid) => setSelectedPid((cur) => (cur === pid ? null : pid))}
              onSignal={(row, terminate) => void signal(row, terminate)}
            />
          )
        ) : locks === null ? (
          <div className="activity-note">Loading…</div>
        ) : locks.length === 0 ? (
          <div className="activity-note">{allLocks ? 'No locks.' : 'Nothing waits for a lock.'}</div>
        ) : (
          <LockTable rows={locks} />
        )}
      </div>
      {view === 'sessions' && selected ? <SessionDetails row={selected} /> : null}
    </div>
  );
}

function Switch({ label, title, checked, onChange }: { label: string; title?: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="switch-label" title={title}>
      <ToggleSwitch small checked={checked} onChange={onChange} />
      {label}
    </label>
  );
}

function SessionTable({
  rows,
  selectedPid,
  onSelect,
  onSignal,
}: {
  rows: ActivityRow[];
  selectedPid: number | null;
  onSelect: (pid: number) => void;
  onSignal: (row: ActivityRow, terminate: boolean) => void;
}) {
  return (
    <table className="admin-table" aria-label="Sessions">
      <thead>
        <tr>
          <th>PID</th>
          <th>User</th>
          <th>Database</th>
          <th>Application</th>
          <th>Client</th>
          <th>State</th>
          <th>Waiting on</th>
          <th className="is-right">Transaction</th>
          <th className="is-right">Query</th>
          <th className="is-fill">SQL</th>
          <th aria-label="Actions" />
        </tr>
      </thead>
      <tbody>
        {rows.map((row) => (
          <tr
            key={row.pid}
            className={row.pid === selectedPid ? 'is-selected' : undefined}
            aria-selected={row.pid === selectedPid}
            onClick={() => onSelect(row.pid)}
          >
            <td className="admin-num">{row.pid}</td>
            <td>{row.user ?? <span className="tone-muted">{row.backendType}</span>}</td>
            <td>{row.database}</td>
            <td>
              <span className="admin-cut" title={row.application ?? undefined}>
                {row.application}
              </span>
              {row.own ? (
                <span className="admin-badge is-accent" title="One of this app's own sessions">
                  this app
                </span>
              ) : null}
            </td>
            <td>{row.clientAddr}</td>
            <td>
              <span className={`tone-${stateTone(row.state)}`}>{row.state}</span>
              {row.blockedBy.length > 0 ? (
                <span className="admin-badge is-danger" title="Waits for a lock these sessions hold">
                  blocked by {row.blockedBy.join(', ')}
                </span>
              ) : null}
            </td>
            <td>{row.waitEvent ? `${row.waitEventType}: ${row.waitEvent}` : ''}</td>
            <td
              className={`is-right admin-num ${row.xactAgeMs !== null && row.xactAgeMs > 60000 ? 'tone-warn' : ''}`}
              title={row.xactStart ?? undefined}
            >
              {formatAge(row.xactAgeMs)}
            </td>
            <td className="is-right admin-num" title={row.queryStart ?? undefined}>
              {formatAge(row.queryAgeMs)}
            </td>
            <td className="is-fill">
              <span className="admin-sql admin-mono" title={row.query ?? undefined}>
                {collapseText(row.query, 160)}
              </span>
            </td>
            <td>
              {isClientBackend(row) ? (
                <span className="row-buttons">
                  <Button
                    variant="ghost"
                    size="icon-xs"
                    title="Cancel the query (pg_cancel_backend)"
                    aria-label={`Cancel the query of ${row.pid}`}
                    disabled={row.state !== 'active'}
                    onClick={(e) => {
                      e.stopPropagation();
                      onSignal(row, false);
                    }}
                  >
                    <Ban size={13} />
                  </Button>
                  <Button
                    variant="ghost"
                    size="icon-xs"
                    className="is-danger-hover"
                    title="Terminate the session (pg_terminate_backend)"
                    aria-label={`Terminate session ${row.pid}`}
                    onClick={(e) => {
                      e.stopPropagation();
                      onSignal(row, true);
                    }}
                  >
                    <OctagonX size={13} />
                  </Button>
                </span>
              ) : null}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function SessionDetails({ row }: { row: ActivityRow }) {
  const about = [row.user, row.application, row.clientAddr].filter((v) => v !== null && v !== '').join(' · ');
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(row.query ?? '');
      toast.success('Copied the query');
    } catch (err) {
      toast.error("Couldn't copy the query", { description: String(err) });
    }
  };
  return (
    <div className="activity-details" aria-label={`Session ${row.pid}`}>
      <div className="activity-details-head">
        <strong>Session {row.pid}</strong>
        <span className="activity-status">{about}</span>
        <Button variant="ghost" size="icon-xs" title="Copy the query" aria-label="Copy the query" onClick={() => void copy()}>
          <Copy size={13} />
        </Button>
      </div>
      <div className="activity-details-sql">{row.query ? <SqlText sql={row.query} /> : <span className="tone-muted">(no query)</span>}</div>
    </div>
  );
}

function LockTable({ rows }: { rows: LockRow[] }) {
  return (
    <table className="admin-table" aria-label="Locks">
      <thead>
        <tr>
          <th>PID</th>
          <th>User</th>
          <th>Type</th>
          <th>Mode</th>
          <th>Relation</th>
          <th>Status</th>
          <th className="is-right">Query for</th>
          <th className="is-fill">SQL</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((row, i) => (
          <tr key={[row.pid, row.locktype, row.mode, row.relation, i].join('-')} className={row.granted ? undefined : 'is-waiting'}>
            <td className="admin-num">
              {row.pid}
              {row.own ? (
                <span className="admin-badge is-accent" title="One of this app's own sessions">
                  this app
                </span>
              ) : null}
            </td>
            <td>{row.user}</td>
            <td>{row.locktype}</td>
            <td className="admin-mono">{row.mode}</td>
            <td>{row.relation}</td>
            <td>
              {row.granted ? (
                row.blocking ? (
                  <span className="tone-warn">held, others wait</span>
                ) : (
                  <span className="tone-muted">granted</span>
                )
              ) : (
                <span className="tone-danger">waiting on {row.blockedBy.length > 0 ? row.blockedBy.join(', ') : '…'}</span>
              )}
            </td>
            <td className="is-right admin-num">{formatAge(row.queryAgeMs)}</td>
            <td className="is-fill">
              <span className="admin-sql admin-mono" title={row.query ?? undefined}>
                {collapseText(row.query, 160)}
              </span>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
