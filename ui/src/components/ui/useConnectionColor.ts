import { useStore } from 'zustand';
import { connectionColor } from '../../lib/connectionColor';
import { profilesStore } from '../../stores/connections/profilesStore';

/** The colour of a connection: its profile's own colour, else its palette colour. */
export function useConnectionColor(connectionId: string): string {
  const own = useStore(profilesStore, (s) => s.profiles.find((p) => p.id === connectionId)?.color ?? null);
  return connectionColor(connectionId, own);
}
