// Which connections the agent may read, and the sharing policy the backend enforces.
// Whether a connection is on this computer is decided from its stored profile (the
// summary shows neither a tunnel nor a URI's host parameters), so the stored profiles
// are read whenever the profile list changes.

import { create } from 'zustand';
import { isLocalConnection, isSharedWithAssistant } from '../../components/assistant/connectionLocality';
import type { ConnectionProfile } from '../../lib/types';
import { loadProfile, profilesStore } from '../connections/profilesStore';
import { ipcClient } from '../ipc/ipcClient';
import { assistantStore, getAssistant } from './assistantStore';

interface StoredProfilesState {
  /** Connection id → the stored profile, as last read. */
  profiles: Record<string, ConnectionProfile>;
}

export const storedProfilesStore = create<StoredProfilesState>(() => ({ profiles: {} }));

/** Whether the agent may read this connection: the user's choice, else whether it is on this computer. */
export function sharedWithAssistant(connectionId: string): boolean {
  return isSharedWithAssistant(connectionId, getAssistant().access, storedProfilesStore.getState().profiles[connectionId] ?? null);
}

export function isLocalProfile(connectionId: string): boolean {
  return isLocalConnection(storedProfilesStore.getState().profiles[connectionId] ?? null);
}

let readSerial = 0;

/** Reads the stored profile of every saved connection; a profile that cannot be read counts as remote. */
export async function readStoredProfiles(): Promise<void> {
  const serial = ++readSerial;
  const ids = profilesStore.getState().profiles.map((p) => p.id);
  const read = await Promise.all(ids.map((id) => loadProfile(id).catch(() => null)));
  if (serial !== readSerial) return;
  const profiles: Record<string, ConnectionProfile> = {};
  for (const p of read) if (p) profiles[p.id] = p;
  storedProfilesStore.setState({ profiles });
}

export async function syncAssistantPolicy(): Promise<void> {
  const s = getAssistant();
  const allowedConnections = profilesStore
    .getState()
    .profiles.map((p) => p.id)
    .filter((id) => sharedWithAssistant(id));
  try {
    await ipcClient.assistantSetPolicy({
      indexes: s.share.indexes,
      values: s.share.values,
      valuesConnections: s.valuesConnections,
      allowedConnections,
    });
  } catch {
    // the backend keeps its last policy
  }
}

/**
 * Keeps the backend's policy in step: once now, and whenever the sharing settings,
 * the profile list or the stored profiles change. Answers the function that stops it.
 */
export function installPolicySync(): () => void {
  void syncAssistantPolicy();
  const stops = [
    assistantStore.subscribe((now, before) => {
      if (now.share !== before.share || now.access !== before.access || now.valuesConnections !== before.valuesConnections)
        void syncAssistantPolicy();
    }),
    profilesStore.subscribe((now, before) => {
      if (now.profiles !== before.profiles) {
        void syncAssistantPolicy();
        void readStoredProfiles();
      }
    }),
    storedProfilesStore.subscribe(() => void syncAssistantPolicy()),
  ];
  if (profilesStore.getState().profiles.length > 0) void readStoredProfiles();
  return () => stops.forEach((stop) => stop());
}
