// Page errors go to the program's log file through the shell's log service.

import { bridge, type LogLevelName } from './bridge';
import { redactUrlCredentials } from './redact';

/** Log levels by number: 1 trace, 2 debug, 3 info, 4 warning, 5 error. */
export type LogLevel = 1 | 2 | 3 | 4 | 5;

const LEVEL_NAMES: Record<LogLevel, LogLevelName> = {
  1: 'trace',
  2: 'debug',
  3: 'info',
  4: 'warn',
  5: 'error',
};

export interface LogOptions {
  file?: string;
  line?: number;
  keyValues?: Record<string, string | number | boolean>;
}

export const MAX_REPORT_LENGTH = 4000;

export const UNHANDLED_BACKEND_REJECTION = 'a backend command failed and nothing handled it (its error is logged by the backend)';

/** "function (file:line:column)" of the code that called logToBackend, when the stack tells. */
function callerLocation(): string | undefined {
  const stack = new Error().stack;
  if (!stack) return undefined;
  const frames = stack
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l.length > 0);
  // Skip this function, logToBackend and the reporting helpers of this module.
  const own = /callerLocation|logToBackend|reportError|^Error/;
  const frame = frames.find((f) => !own.test(f));
  if (!frame) return undefined;
  // Both "fn@file:line:col" (WebKit) and "at fn (file:line:col)" (V8) forms.
  const webkit = /^(.*)@(.*):(\d+):(\d+)$/.exec(frame);
  if (webkit) return `${webkit[1] || '<anonymous>'} (${webkit[2]}:${webkit[3]}:${webkit[4]})`;
  const v8 = /^at (?:(.*?) \()?(.*):(\d+):(\d+)\)?$/.exec(frame);
  if (v8) return `${v8[1] || '<anonymous>'} (${v8[2]}:${v8[3]}:${v8[4]})`;
  return frame;
}

/**
 * Sends one record to the log. Texts pass through URL-credential redaction. The
 * promise of the shell is returned so that callers may ignore its failure.
 */
export function logToBackend(level: LogLevel, message: string, options: LogOptions = {}): Promise<void> {
  let location = callerLocation();
  if (options.file) location = `${options.file}${options.line !== undefined ? `:${options.line}` : ''}`;
  let text = message;
  if (options.keyValues) {
    for (const [key, value] of Object.entries(options.keyValues)) text += `\n${key}=${String(value)}`;
  }
  return bridge().log(LEVEL_NAMES[level], redactUrlCredentials(text), location);
}

export function errorText(value: unknown): string {
  if (value instanceof Error) {
    const head = `${value.name}: ${value.message}`;
    const stack = value.stack ?? '';
    if (stack.startsWith(head)) return stack;
    return stack ? `${head}\n${stack}` : head;
  }
  if (typeof value === 'string') return value;
  let json: string | undefined;
  try {
    json = JSON.stringify(value);
  } catch {
    json = undefined;
  }
  return json ? json : String(value);
}

/** Logs "{kind}: {error text}" (and the extra text) at the error level; never throws. */
export function reportError(kind: string, value: unknown, extra?: string): void {
  let text = `${kind}: ${errorText(value)}`;
  if (extra) text += `\n${extra}`;
  // Redact before cutting, so that a cut cannot split a URL's user-info from its "@".
  text = redactUrlCredentials(text).slice(0, MAX_REPORT_LENGTH);
  try {
    logToBackend(5, text).catch(() => {});
  } catch {
    // the log service is unavailable: nothing more to do
  }
}

/** Logs uncaught errors and unhandled promise rejections. Answers the function that removes the hooks. */
export function installErrorHooks(): () => void {
  const onError = (event: ErrorEvent) => {
    reportError('Uncaught error', event.error ?? event.message);
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    const reason: unknown = event.reason;
    reportError('Unhandled promise rejection', typeof reason === 'string' ? UNHANDLED_BACKEND_REJECTION : reason);
  };
  window.addEventListener('error', onError);
  window.addEventListener('unhandledrejection', onRejection);
  return () => {
    window.removeEventListener('error', onError);
    window.removeEventListener('unhandledrejection', onRejection);
  };
}

/** The standard string conversion the page uses to show a failure. */
export function failureText(err: unknown): string {
  return String(err);
}
