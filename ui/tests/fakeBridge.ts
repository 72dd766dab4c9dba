// A stand-in for the object the native shell injects: records every call and
// answers commands from handlers the test sets.

import type { LogLevelName, PelmoraBridge } from '../src/lib/bridge';

export interface InvokeCall {
  command: string;
  args: Record<string, unknown>;
  /** The argument object as JSON text, so that tests can check key order. */
  json: string;
}

export interface LogCall {
  level: LogLevelName;
  message: string;
  location?: string;
}

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge extends PelmoraBridge {
  calls: InvokeCall[];
  logs: LogCall[];
  handlers: Map<string, Handler>;
  listeners: Map<string, Set<(payload: unknown) => void>>;
  /** Answers a command: a function result, or a rejection when it throws. */
  on(command: string, handler: Handler): void;
  emit(event: string, payload: unknown): void;
  reset(): void;
  logFails: 'no' | 'throw' | 'reject';
}

export function installFakeBridge(): FakeBridge {
  const fake: FakeBridge = {
    calls: [],
    logs: [],
    handlers: new Map(),
    listeners: new Map(),
    logFails: 'no',
    invoke(command, args = {}) {
      fake.calls.push({ command, args, json: JSON.stringify(args) });
      const handler = fake.handlers.get(command);
      if (!handler) return Promise.resolve(null);
      try {
        return Promise.resolve(handler(args));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen(event, handler) {
      let set = fake.listeners.get(event);
      if (!set) fake.listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => fake.unlisten(event, handler);
    },
    unlisten(event, handler) {
      fake.listeners.get(event)?.delete(handler);
    },
    showWindow: () => Promise.resolve(),
    log(level, message, location) {
      if (fake.logFails === 'throw') throw 'log service unavailable';
      fake.logs.push({ level, message, location });
      return fake.logFails === 'reject' ? Promise.reject('log service unavailable') : Promise.resolve();
    },
    openDialog: () => Promise.resolve(null),
    saveDialog: () => Promise.resolve(null),
    on(command, handler) {
      fake.handlers.set(command, handler);
    },
    emit(event, payload) {
      for (const h of fake.listeners.get(event) ?? []) h(payload);
    },
    reset() {
      fake.calls = [];
      fake.logs = [];
      fake.handlers.clear();
      fake.listeners.clear();
      fake.logFails = 'no';
    },
  };
  window.__PELMORA__ = fake;
  return fake;
}

export function fakeBridge(): FakeBridge {
  return window.__PELMORA__ as FakeBridge;
}

/** A promise whose settling the test controls. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
