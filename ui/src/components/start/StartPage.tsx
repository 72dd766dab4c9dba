import { FileCode2, KeyRound, Layers, Loader2, Plus, Search, SquareTerminal, Upload } from 'lucide-react';
import { useEffect, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { traceStartupAfterPaint } from '../../lib/startupTrace';
import { APP_VERSION } from '../../lib/version';
import { connect, loadSecretBackendInfo, profilesStore, sessionIdFor } from '../../stores/connections/profilesStore';
import { setConnectionDialog, setImportExportOpen, setPaletteOpen, setSidePanel } from '../../stores/layout/uiStore';
import { ConnectionBadge } from '../ui/ConnectionBadge';
import { KeyHint } from '../ui/KeyHint';
import { Logo } from '../ui/Logo';

function ActionRow({ icon, label, keys, onClick }: { icon: ReactNode; label: string; keys?: string; onClick: () => void }) {
  return (
    <button type="button" className="start-row" onClick={onClick}>
      <span className="text-accent">{icon}</span>
      <span className="start-row-label">{label}</span>
      {keys ? <KeyHint keys={keys} /> : null}
    </button>
  );
}

async function connectFromStart(id: string): Promise<void> {
  await connect(id);
  if (sessionIdFor(id)) setSidePanel('explorer');
}

export function StartPage() {
  const profiles = useStore(profilesStore, (s) => s.profiles);
  const loaded = useStore(profilesStore, (s) => s.profilesLoaded);
  const connecting = useStore(profilesStore, (s) => s.connecting);
  const connectErrors = useStore(profilesStore, (s) => s.connectErrors);
  const encrypted = useStore(profilesStore, (s) => s.secretBackend?.backend === 'encrypted_file');
  // Where passwords go decides the note below; the Explorer may not have asked yet.
  useEffect(() => {
    if (!profilesStore.getState().secretBackend) void loadSecretBackendInfo();
  }, []);
  useEffect(() => {
    if (loaded) traceStartupAfterPaint('profiles-painted');
  }, [loaded]);
  return (
    <div className="start-page">
      <div className="start-grid">
        <header className="start-heading">
          <div className="start-title">
            <Logo size={40} />
            <h1>Pelmora</h1>
          </div>
          <p className="start-version">Version {APP_VERSION} · everything stays on this machine</p>
        </header>
        <section>
          <h2 className="section-title">Start</h2>
          <ActionRow icon={<Plus size={15} />} label="New connection" keys="Ctrl N" onClick={() => setConnectionDialog({ mode: 'new' })} />
          <ActionRow
            icon={<Upload size={15} />}
            label="Import connections (pgAdmin servers.json)…"
            onClick={() => setImportExportOpen(true)}
          />
          <ActionRow icon={<FileCode2 size={15} />} label="Open a saved script…" onClick={() => setSidePanel('scripts')} />
          <ActionRow icon={<Search size={15} />} label="Search everything" keys="Ctrl K" onClick={() => setPaletteOpen(true)} />
        </section>
        <section>
          <h2 className="section-title">Connect</h2>
          {loaded && profiles.length === 0 ? (
            <p className="start-empty">No saved connections yet. Add one, or import them from another tool.</p>
          ) : (
            profiles.map((p) => (
              <button
                key={p.id}
                type="button"
                className="start-row"
                disabled={!!connecting[p.id]}
                onClick={() => void connectFromStart(p.id)}
              >
                <ConnectionBadge id={p.id} name={p.name} color={p.color} size="sm" />
                <span className="start-row-label">{p.name}</span>
                <span className="start-row-side">
                  {connecting[p.id] ? (
                    <Loader2 size={13} className="spin" aria-label="Connecting" />
                  ) : connectErrors[p.id] ? (
                    <span className="start-error" title={connectErrors[p.id]}>
                      {connectErrors[p.id]}
                    </span>
                  ) : (
                    <span className="data-text start-summary">{p.summary}</span>
                  )}
                </span>
              </button>
            ))
          )}
        </section>
        <footer className="start-notes">
          <span>
            <KeyRound size={13} aria-hidden />{' '}
            {encrypted ? 'Passwords are saved encrypted, never in the connection file' : 'Passwords live in the system keychain'}
          </span>
          <span>
            <Layers size={13} aria-hidden /> Connect to several servers at once
          </span>
          <span>
            <SquareTerminal size={13} aria-hidden /> SQL console with transactions and EXPLAIN
          </span>
        </footer>
      </div>
    </div>
  );
}
