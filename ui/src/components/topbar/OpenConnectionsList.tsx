import { Check, X } from 'lucide-react';
import { useStore } from 'zustand';
import { profilesStore } from '../../stores/connections/profilesStore';
import { askDisconnect, askDisconnectAll } from '../../stores/scripts/discardGuard';
import { goToConnection } from '../../stores/tabs/lastTabOfConnection';
import { ConnectionBadge } from '../ui/ConnectionBadge';
import { Tip } from '../ui/Tooltip';

/** The connected profiles, with switching and disconnecting. */
export function OpenConnectionsList({ activeConnectionId, onDone }: { activeConnectionId: string | null; onDone?: () => void }) {
  const profiles = useStore(profilesStore, (s) => s.profiles);
  const sessions = useStore(profilesStore, (s) => s.sessions);
  const connected = profiles.filter((p) => sessions[p.id]);
  if (connected.length === 0) return null;
  return (
    <div className="conn-list" role="menu" aria-label="Open connections">
      <div className="menu-heading">Open connections</div>
      {connected.map((p) => (
        <div
          key={p.id}
          role="menuitem"
          tabIndex={0}
          className="menu-item conn-list-item"
          onClick={() => {
            goToConnection(p.id);
            onDone?.();
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter' || e.key === ' ') {
              e.preventDefault();
              goToConnection(p.id);
              onDone?.();
            } else if (e.key === 'Delete') {
              e.preventDefault();
              void askDisconnect(p.id);
            }
          }}
        >
          <ConnectionBadge id={p.id} name={p.name} color={p.color} size="sm" />
          <span className="menu-label">{p.name}</span>
          {p.id === activeConnectionId ? <Check size={13} aria-label="Active connection" /> : null}
          <Tip content={`Disconnect ${p.name} (Delete)`}>
            <button
              type="button"
              className="btn btn-ghost btn-size-icon-xs"
              aria-label={`Disconnect ${p.name}`}
              onClick={(e) => {
                e.stopPropagation();
                void askDisconnect(p.id);
              }}
            >
              <X size={12} />
            </button>
          </Tip>
        </div>
      ))}
      <div
        role="menuitem"
        tabIndex={0}
        className="menu-item"
        onClick={() => {
          void askDisconnectAll();
          onDone?.();
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            void askDisconnectAll();
            onDone?.();
          }
        }}
      >
        <span className="menu-icon" />
        <span className="menu-label">
          {connected.length === 1 ? `Disconnect ${connected[0].name}` : `Disconnect all ${connected.length}`}
        </span>
      </div>
    </div>
  );
}
