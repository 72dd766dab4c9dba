import { Loader2, Plug } from 'lucide-react';
import { useEffect } from 'react';
import { useStore } from 'zustand';
import { connect, loadSecretBackendInfo, profilesStore, refreshProfiles } from '../../stores/connections/profilesStore';
import { ConnectionBadge } from '../ui/ConnectionBadge';

/**
 * The Explorer side panel. For now it lists the saved connections and connects
 * them; the connection tree grows into it with the Explorer's own work.
 */
export function ExplorerPanel() {
  const profiles = useStore(profilesStore, (s) => s.profiles);
  const sessions = useStore(profilesStore, (s) => s.sessions);
  const connecting = useStore(profilesStore, (s) => s.connecting);
  const connectErrors = useStore(profilesStore, (s) => s.connectErrors);
  useEffect(() => {
    void refreshProfiles();
    void loadSecretBackendInfo();
  }, []);
  return (
    <section className="panel-section" aria-label="Explorer">
      <h2 className="panel-title">Explorer</h2>
      <ul className="plain-list">
        {profiles.map((p) => (
          <li key={p.id}>
            <button
              type="button"
              className="list-row"
              disabled={!!connecting[p.id]}
              title={connectErrors[p.id] ?? p.summary}
              onClick={() => void connect(p.id)}
            >
              <ConnectionBadge id={p.id} name={p.name} color={p.color} size="sm" />
              <span className="list-row-name">{p.name}</span>
              {connecting[p.id] ? <Loader2 size={13} className="spin" aria-label="Connecting" /> : null}
              {sessions[p.id] ? <Plug size={13} className="text-ok" aria-label="Connected" /> : null}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
