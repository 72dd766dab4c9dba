import { beforeEach, describe, expect, it } from 'vitest';
import { handleEditorCancellations } from '../src/components/console/editorRejections';
import { errorText, installErrorHooks, logToBackend, MAX_REPORT_LENGTH, reportError, UNHANDLED_BACKEND_REJECTION } from '../src/lib/errors';
import { fakeBridge } from './fakeBridge';

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('errorText', () => {
  it('uses a stack that already names the error', () => {
    const e = new TypeError('bad');
    e.stack = 'TypeError: bad\n    at f (x.js:1:2)';
    expect(errorText(e)).toBe('TypeError: bad\n    at f (x.js:1:2)');
  });

  it('puts the name and message before a bare stack (as WebKit writes it)', () => {
    const e = new Error('boom');
    e.stack = 'f@x.js:1:2\ng@y.js:3:4';
    expect(errorText(e)).toBe('Error: boom\nf@x.js:1:2\ng@y.js:3:4');
  });

  it.each([
    ['plain text', 'plain text'],
    [{ a: 1 }, '{"a":1}'],
    [42, '42'],
    [undefined, 'undefined'],
    [Symbol('s'), 'Symbol(s)'],
  ])('turns %s into %j', (value, text) => expect(errorText(value)).toBe(text));

  it('falls back to the string form when JSON fails', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(errorText(cyclic)).toBe('[object Object]');
  });
});

describe('reporting', () => {
  beforeEach(() => fakeBridge().reset());

  it('logs "{kind}: {text}" with the extra text, at the error level', () => {
    reportError('Render crash', 'oops', '    at Widget');
    expect(fakeBridge().logs).toEqual([expect.objectContaining({ level: 'error', message: 'Render crash: oops\n    at Widget' })]);
  });

  it('cuts a long report to 4,000 characters counting the kind', () => {
    reportError('Uncaught error', 'x'.repeat(10_000));
    const message = fakeBridge().logs[0].message;
    expect(message).toHaveLength(MAX_REPORT_LENGTH);
    expect(message.startsWith('Uncaught error: xxx')).toBe(true);
  });

  it('redacts URL credentials before cutting, so a cut cannot keep a password', () => {
    const head = 'Uncaught error: ';
    // The "@" of the URL falls just after the cut.
    const pad = 'y'.repeat(MAX_REPORT_LENGTH - head.length - 'postgres://bob:hunter2'.length);
    reportError('Uncaught error', `${pad}postgres://bob:hunter2@db/app`);
    expect(fakeBridge().logs[0].message).not.toContain('hunter2');
  });

  it('redacts every text sent to the log', async () => {
    await logToBackend(3, 'connecting to postgres://bob:pw@h/db');
    expect(fakeBridge().logs[0]).toMatchObject({ level: 'info', message: 'connecting to postgres://***@h/db' });
  });

  it.each(['throw', 'reject'] as const)('ignores a log service that fails (%s)', async (mode) => {
    fakeBridge().logFails = mode;
    expect(() => reportError('Uncaught error', 'x')).not.toThrow();
    await flush();
  });

  it('hooks uncaught errors and unhandled rejections', () => {
    const remove = installErrorHooks();
    try {
      const error = new Error('kaput');
      error.stack = 'Error: kaput\n    at here';
      window.dispatchEvent(new ErrorEvent('error', { error, message: 'kaput' }));
      window.dispatchEvent(new ErrorEvent('error', { message: 'Script error.' }));
      const rejection = (reason: unknown) => {
        const e = new Event('unhandledrejection') as PromiseRejectionEvent;
        Object.defineProperty(e, 'reason', { value: reason });
        window.dispatchEvent(e);
      };
      rejection('relation "x" does not exist');
      rejection({ code: 7 });
      expect(fakeBridge().logs.map((l) => l.message)).toEqual([
        'Uncaught error: Error: kaput\n    at here',
        'Uncaught error: Script error.',
        `Unhandled promise rejection: ${UNHANDLED_BACKEND_REJECTION}`,
        'Unhandled promise rejection: {"code":7}',
      ]);
    } finally {
      remove();
    }
  });

  it("the code editor's own cancellations never reach the hook; every other rejection still does", () => {
    const removeHooks = installErrorHooks();
    const removeFilter = handleEditorCancellations();
    try {
      const rejection = (reason: unknown) => {
        const e = new Event('unhandledrejection', { cancelable: true }) as PromiseRejectionEvent;
        Object.defineProperty(e, 'reason', { value: reason });
        window.dispatchEvent(e);
        return e.defaultPrevented;
      };
      const canceled = Object.assign(new Error('Canceled'), { name: 'Canceled' });
      expect(rejection(canceled)).toBe(true);
      const other = Object.assign(new Error('Canceled by the user'), { name: 'Canceled', stack: '' });
      expect(rejection(other)).toBe(false);
      expect(rejection(Object.assign(new Error('Canceled'), { stack: '' }))).toBe(false);
      expect(fakeBridge().logs.map((l) => l.message)).toEqual([
        'Unhandled promise rejection: Canceled: Canceled by the user',
        'Unhandled promise rejection: Error: Canceled',
      ]);
    } finally {
      removeFilter();
      removeHooks();
    }
  });
});
