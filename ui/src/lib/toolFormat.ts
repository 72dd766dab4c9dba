// Texts of the client-tool dialogs: run durations and version numbers.

/** 3.2 s below ten seconds, then 42 s, 5m 07s and 1h 05m. */
export function formatDuration(ms: number): string {
  if (ms < 10_000) return `${(Math.max(0, ms) / 1000).toFixed(1)} s`;
  const t = Math.round(ms / 1000);
  if (t < 60) return `${t} s`;
  const m = Math.floor(t / 60);
  const s = t % 60;
  if (m < 60) return `${m}m ${String(s).padStart(2, '0')}s`;
  return `${Math.floor(m / 60)}h ${String(m % 60).padStart(2, '0')}m`;
}

/** The leading decimal number of a version text, or null. */
export function parseMajor(version: string | null | undefined): number | null {
  const match = /^\d+/.exec(version ?? '');
  return match ? Number(match[0]) : null;
}

export function plural(n: number, one: string, many: string): string {
  return n === 1 ? one : many;
}
