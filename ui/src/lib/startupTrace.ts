/**
 * Start-up phases for the shell's start-up trace (the shell defines `__PELMORA_TRACE__` only when it
 * traces start-up; otherwise nothing happens). Importing this module first marks when the entry script
 * began to run.
 */
export function traceStartup(phase: string): void {
  const trace = (window as unknown as { __PELMORA_TRACE__?: (phase: string) => void }).__PELMORA_TRACE__;
  trace?.(phase);
}

/** Marks `phase` after the next frame has been painted. */
export function traceStartupAfterPaint(phase: string): void {
  if (!(window as unknown as { __PELMORA_TRACE__?: unknown }).__PELMORA_TRACE__) return;
  requestAnimationFrame(() => setTimeout(() => traceStartup(phase), 0));
}

traceStartup('first-script');
