// The saved connection profiles and the live sessions opened from them.

import { create } from 'zustand';
import type {
  ConnectionProfile,
  ConnectionProfileInput,
  ConnectionProfileSummary,
  ConnectionsExportResult,
  ConnectionsImportResult,
  ConnectionTestResult,
  DatabaseInfo,
  ImportPreviewEntry,
  SecretBackendInfo,
} from '../../lib/types';
import { forgetConnection, openDefault } from '../explorer/explorerStore';
import { ipcClient } from '../ipc/ipcClient';
import { closeConnection, renameConnection } from '../tabs/tabsStore';

export interface SessionRecord {
  connectionId: string;
  sessionId: string;
  serverVersion: string;
  defaultDatabase: string;
  readOnly: boolean;
  poolerMode: boolean;
  showSystemSchemas: boolean;
  databases: DatabaseInfo[];
}

export interface ProfilesState {
  profiles: ConnectionProfileSummary[];
  profilesLoaded: boolean;
  loading: boolean;
  error: string | null;
  sessions: Record<string, SessionRecord>;
  connecting: Record<string, true>;
  connectErrors: Record<string, string>;
  secretBackend: SecretBackendInfo | null;
  lastTestResult: ConnectionTestResult | null;
}

export const profilesStore = create<ProfilesState>(() => ({
  profiles: [],
  profilesLoaded: false,
  loading: false,
  error: null,
  sessions: {},
  connecting: {},
  connectErrors: {},
  secretBackend: null,
  lastTestResult: null,
}));

const get = () => profilesStore.getState();
const set = (partial: Partial<ProfilesState>) => profilesStore.setState(partial);

function without<V>(map: Record<string, V>, key: string): Record<string, V> {
  const next = { ...map };
  delete next[key];
  return next;
}

/** The session id of a profile's live session, or null when it has none. */
export function sessionIdFor(connectionId: string): string | null {
  return get().sessions[connectionId]?.sessionId ?? null;
}

export async function refreshProfiles(): Promise<void> {
  set({ loading: true, error: null });
  try {
    const profiles = await ipcClient.listConnectionProfiles();
    set({ profiles, profilesLoaded: true, loading: false });
  } catch (err) {
    set({ error: String(err), loading: false });
  }
}

/** A saved profile whole, for the edit form. */
export function loadProfile(id: string): Promise<ConnectionProfile> {
  return ipcClient.getConnectionProfile(id);
}

export async function loadSecretBackendInfo(): Promise<void> {
  try {
    set({ secretBackend: await ipcClient.secretBackendInfo() });
  } catch (err) {
    set({ error: String(err) });
  }
}

export async function saveProfile(input: ConnectionProfileInput): Promise<ConnectionProfileSummary> {
  set({ loading: true, error: null });
  let saved: ConnectionProfileSummary;
  try {
    saved = await ipcClient.saveConnectionProfile(input);
  } catch (err) {
    set({ error: String(err), loading: false });
    throw err;
  }
  await refreshProfiles();
  renameConnection({ id: saved.id, name: saved.name, summary: saved.summary });
  return saved;
}

export async function deleteProfile(id: string): Promise<void> {
  if (get().sessions[id]) await disconnect(id);
  set({ loading: true, error: null });
  try {
    await ipcClient.deleteConnectionProfile(id);
  } catch (err) {
    set({ error: String(err), loading: false });
    return;
  }
  await refreshProfiles();
}

export async function testConnection(input: ConnectionProfileInput): Promise<void> {
  set({ loading: true, error: null, lastTestResult: null });
  try {
    set({ lastTestResult: await ipcClient.testConnection(input), loading: false });
  } catch (err) {
    set({ error: String(err), loading: false });
  }
}

export async function connect(id: string): Promise<void> {
  if (get().sessions[id] || get().connecting[id]) return;
  set({ connecting: { ...get().connecting, [id]: true }, connectErrors: without(get().connectErrors, id) });
  try {
    const info = await ipcClient.connect(id);
    let databases: DatabaseInfo[];
    try {
      databases = await ipcClient.listDatabases(info.sessionId);
    } catch (err) {
      ipcClient.disconnect(info.sessionId).catch(() => {});
      throw err;
    }
    set({
      sessions: {
        ...get().sessions,
        [id]: {
          connectionId: id,
          sessionId: info.sessionId,
          serverVersion: info.serverVersion,
          defaultDatabase: info.database,
          readOnly: info.readOnly,
          poolerMode: info.poolerMode,
          showSystemSchemas: info.showSystemSchemas,
          databases,
        },
      },
    });
    void openDefault(id, info.sessionId, info.database);
  } catch (err) {
    set({ connectErrors: { ...get().connectErrors, [id]: String(err) } });
  } finally {
    set({ connecting: without(get().connecting, id) });
  }
}

export async function disconnect(id: string): Promise<void> {
  const session = get().sessions[id];
  if (!session) return;
  closeConnection(id);
  forgetConnection(id);
  set({ sessions: without(get().sessions, id) });
  try {
    await ipcClient.disconnect(session.sessionId);
  } catch {
    // the page has already dropped the session
  }
}

export async function refreshDatabases(id: string): Promise<void> {
  const session = get().sessions[id];
  if (!session) return;
  const databases = await ipcClient.listDatabases(session.sessionId);
  const now = get().sessions[id];
  if (!now || now.sessionId !== session.sessionId) return;
  set({ sessions: { ...get().sessions, [id]: { ...now, databases } } });
}

export async function disconnectAll(ids?: string[]): Promise<void> {
  const targets = (ids ?? Object.keys(get().sessions)).filter((id) => get().sessions[id]);
  await Promise.all(targets.map((id) => disconnect(id)));
}

/** The small connection record that tabs and dialogs carry. */
export function connectionRef(profile: ConnectionProfileSummary): { id: string; name: string; summary: string } {
  return { id: profile.id, name: profile.name, summary: profile.summary };
}

// ---- Connections files ----

/** Writes every saved profile to a file of the program's own. */
export function exportProfiles(destPath: string, includeSecrets: boolean): Promise<ConnectionsExportResult> {
  return ipcClient.exportConnections(destPath, includeSecrets);
}

/** What a connections file holds, entry by entry, before anything is imported. */
export function previewProfilesImport(srcPath: string): Promise<ImportPreviewEntry[]> {
  return ipcClient.previewConnectionsImport(srcPath);
}

/** Imports the chosen entries of a connections file, then reloads the profile list. */
export async function importProfiles(srcPath: string, selected: number[]): Promise<ConnectionsImportResult> {
  const result = await ipcClient.importConnections(srcPath, selected);
  await refreshProfiles();
  return result;
}
