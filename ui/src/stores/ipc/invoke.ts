// The one way the page sends a backend command. The client objects beside this
// file hold one method per command and all go through `invoke`; the shell's own
// services (window, events, log, file choosers) are in lib/bridge.

import { bridge } from '../../lib/bridge';

/** Sends a backend command with its arguments as one JSON object; rejects with the bare error text. */
export function invoke<R>(command: string, args: Record<string, unknown> = {}): Promise<R> {
  return bridge().invoke(command, args) as Promise<R>;
}

/** A new execution id for a cancellable or progress-reporting run; never reused. */
export function newExecutionId(): string {
  return crypto.randomUUID();
}

/** The exact failure text of a cancelled run. */
export const CANCELLED = 'cancelled';

export function isCancelled(err: unknown): boolean {
  return String(err) === CANCELLED;
}
