// Progress of long runs: the elapsed-time clock, durations as people read them,
// the progress bar, and listening to one run's progress events.

import { useEffect, useState } from 'react';
import { listenEvent } from '../../lib/bridge';

/**
 * 3.2 s below ten seconds; whole seconds below a minute; then minutes and
 * two-digit seconds (5m 07s); from an hour on, hours and two-digit minutes.
 */
export function formatDuration(ms: number): string {
  if (ms < 10_000) return `${(Math.max(0, ms) / 1000).toFixed(1)} s`;
  const t = Math.round(ms / 1000);
  if (t < 60) return `${t} s`;
  const m = Math.floor(t / 60);
  const pad = (n: number) => String(n).padStart(2, '0');
  if (m < 60) return `${m}m ${pad(t % 60)}s`;
  return `${Math.floor(m / 60)}h ${pad(m % 60)}m`;
}

/** Milliseconds since `active` last turned true, updated every 250 ms while it stays true. */
export function useElapsed(active: boolean): number {
  const [elapsed, setElapsed] = useState(0);
  useEffect(() => {
    if (!active) return;
    const start = performance.now();
    setElapsed(0);
    const timer = window.setInterval(() => setElapsed(performance.now() - start), 250);
    return () => window.clearInterval(timer);
  }, [active]);
  return elapsed;
}

/** A bar of the fraction done (clamped to 0..1); without a value it stays empty and tells no value. */
export function ProgressBar({ value, label }: { value: number | null; label: string }) {
  const percent = value === null ? null : Math.round(Math.min(1, Math.max(0, value)) * 100);
  return (
    <div
      className="progress-track"
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent ?? undefined}
    >
      <div className="progress-fill" style={{ width: `${percent ?? 0}%` }} />
    </div>
  );
}

/**
 * Subscribes to a progress event and hands on the payloads of one run only;
 * answers the function that unsubscribes.
 */
export function listenForExecution<T extends { executionId: string }>(
  event: string,
  executionId: string,
  handler: (payload: T) => void,
): Promise<() => void> {
  const stop = listenEvent<T>(event, (payload) => {
    if (payload && payload.executionId === executionId) handler(payload);
  });
  return Promise.resolve(stop);
}
