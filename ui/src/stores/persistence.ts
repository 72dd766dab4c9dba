// Local-storage persistence of page stores: after every change the store writes
// {"state": its persisted fields, "version": n} to its key and reads it back at start.

import { createJSONStorage, type PersistOptions, type StateStorage } from 'zustand/middleware';

/** Local storage whose failures (disabled storage, a full quota) leave the store unpersisted. */
const safeLocalStorage: StateStorage = {
  getItem: (name) => {
    try {
      return window.localStorage.getItem(name);
    } catch {
      return null;
    }
  },
  setItem: (name, value) => {
    try {
      window.localStorage.setItem(name, value);
    } catch {
      // unpersisted until storage works again
    }
  },
  removeItem: (name) => {
    try {
      window.localStorage.removeItem(name);
    } catch {
      // as above
    }
  },
};

/**
 * Options for zustand's persist middleware. Only the named fields are written, and
 * only those fields are taken back from storage, each laid over its initial value.
 * A stored object of another version goes through `migrate` when one is given
 * (and is written back with the store's version), else it is ignored.
 */
export function persistOptions<S, K extends keyof S>(
  name: string,
  version: number,
  keys: readonly K[],
  migrate?: (persisted: unknown, version: number) => Partial<Pick<S, K>>,
): PersistOptions<S, Pick<S, K>> {
  const pick = (source: unknown): Partial<Pick<S, K>> => {
    const out: Partial<Pick<S, K>> = {};
    if (source && typeof source === 'object') {
      for (const key of keys) {
        if (Object.prototype.hasOwnProperty.call(source, key)) {
          out[key] = (source as Pick<S, K>)[key];
        }
      }
    }
    return out;
  };
  return {
    name,
    version,
    storage: createJSONStorage(() => safeLocalStorage),
    partialize: (state) => {
      const out = {} as Pick<S, K>;
      for (const key of keys) out[key] = state[key];
      return out;
    },
    merge: (persisted, current) => ({ ...current, ...pick(persisted) }),
    ...(migrate ? { migrate: (persisted: unknown, v: number) => migrate(persisted, v) as Pick<S, K> } : {}),
  };
}
