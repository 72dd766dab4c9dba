// The Assistant's settings: which agent runs, its model and effort, what it may read,
// and which connections. Every control writes the store at once.

import { RefreshCw, ShieldCheck, X } from 'lucide-react';
import { useState } from 'react';
import { useStore } from 'zustand';
import { enable } from '../../stores/assistant/assistantChat';
import { sharedWithAssistant, storedProfilesStore } from '../../stores/assistant/assistantSharing';
import {
  AGENT_IDS,
  AGENT_NAMES,
  AGENT_PROVIDERS,
  assistantStore,
  closePanel,
  detect,
  openPanel,
  setAgent,
  setShare,
} from '../../stores/assistant/assistantStore';
import { profilesStore } from '../../stores/connections/profilesStore';
import { Button } from '../ui/Button';
import { ConnectionBadge } from '../ui/ConnectionBadge';
import { ToggleSwitch } from '../ui/ToggleSwitch';
import { ConnectionAccessDialog } from './ConnectionAccessDialog';
import { ModelPicker } from './ModelPicker';

function AgentOptions() {
  const agent = useStore(assistantStore, (s) => s.agent);
  const agents = useStore(assistantStore, (s) => s.agents);
  const detecting = useStore(assistantStore, (s) => s.detecting);
  return (
    <section className="assistant-section">
      <h4>Agent</h4>
      <div role="radiogroup" aria-label="Agent" className="assistant-agents">
        {AGENT_IDS.map((id) => {
          const info = agents?.find((a) => a.id === id) ?? null;
          const found = !!info?.path;
          const name = AGENT_NAMES[id];
          return (
            <label
              key={id}
              className={`assistant-agent-option ${id === agent ? 'is-chosen' : ''} ${agents !== null && !found ? 'is-missing' : ''}`}
            >
              <input
                type="radio"
                name="assistant-agent"
                checked={id === agent}
                disabled={agents !== null && !found}
                onChange={() => setAgent(id)}
              />
              <span className="assistant-agent-body">
                <span className="assistant-agent-name">
                  <b>{name}</b>
                  {info?.version ? <span className="data-text assistant-muted"> {info.version}</span> : null}
                </span>
                <span className="assistant-agent-path data-text">
                  {agents === null ? 'Looking…' : found ? info?.path : `${id} is not on this computer`}
                </span>
                {agents === null ? null : found ? (
                  <span className="assistant-agent-found">
                    <span className="grid-dot dot-ok" aria-hidden /> Found · uses your {name} sign-in
                  </span>
                ) : (
                  <span className="assistant-muted">{info?.error ?? `Install ${name} and sign in once in a terminal, then Rescan`}</span>
                )}
              </span>
            </label>
          );
        })}
      </div>
      <div className="assistant-rescan">
        <span className="assistant-muted">{detecting ? 'Looking on your PATH…' : 'Looked for claude and codex on your PATH'}</span>
        <Button size="sm" variant="ghost" disabled={detecting} onClick={() => void detect()}>
          <RefreshCw size={12} aria-hidden className={detecting ? 'spin' : undefined} /> Rescan
        </Button>
      </div>
    </section>
  );
}

function ShareSwitch({
  title,
  help,
  checked,
  disabled,
  onChange,
}: {
  title: string;
  help: string;
  checked: boolean;
  disabled?: boolean;
  onChange?: (v: boolean) => void;
}) {
  return (
    <label className="assistant-switch">
      <span className="assistant-switch-text">
        <b>{title}</b>
        <span className="assistant-muted">{help}</span>
      </span>
      <ToggleSwitch checked={checked} disabled={disabled} onChange={(v) => onChange?.(v)} label={title} />
    </label>
  );
}

function ConnectionsSection() {
  const profiles = useStore(profilesStore, (s) => s.profiles);
  useStore(assistantStore, (s) => s.access);
  useStore(storedProfilesStore, (s) => s.profiles);
  const [open, setOpen] = useState(false);
  const shared = profiles.filter((p) => sharedWithAssistant(p.id));
  return (
    <section className="assistant-section">
      <h4>Connections it may read</h4>
      <div className="assistant-connections-card">
        <div className="assistant-connections-line">
          <span>
            <b>{shared.length}</b> of {profiles.length} connections allowed
          </span>
          <span className="console-toolbar-spacer" />
          <Button size="sm" onClick={() => setOpen(true)}>
            Choose…
          </Button>
        </div>
        {shared.length > 0 ? (
          <div className="assistant-connections-list">
            {shared.slice(0, 4).map((p) => (
              <span key={p.id} className="assistant-connection">
                <ConnectionBadge id={p.id} name={p.name} color={p.color} size="dot" /> {p.name}
              </span>
            ))}
            {shared.length > 4 ? <span className="assistant-muted">and {shared.length - 4} more</span> : null}
          </div>
        ) : null}
      </div>
      <p className="assistant-muted">
        Connections on this machine (localhost) start allowed; remote ones stay unchecked until you allow them here. Connection strings and
        passwords never reach the agent.
      </p>
      {open ? <ConnectionAccessDialog onClose={() => setOpen(false)} /> : null}
    </section>
  );
}

export function SettingsView() {
  const enabled = useStore(assistantStore, (s) => s.enabled);
  const agent = useStore(assistantStore, (s) => s.agent);
  const agents = useStore(assistantStore, (s) => s.agents);
  const share = useStore(assistantStore, (s) => s.share);
  const name = AGENT_NAMES[agent];
  const found = !!agents?.find((a) => a.id === agent)?.path;
  return (
    <div className="assistant-view">
      <div className="assistant-header">
        <span className="assistant-title">{enabled ? 'Assistant settings' : 'Set up the Assistant'}</span>
        <span className="console-toolbar-spacer" />
        <Button size="icon-sm" variant="ghost" aria-label="Close" title="Close" onClick={closePanel}>
          <X size={14} />
        </Button>
      </div>
      <div className="assistant-settings">
        <p>
          The Assistant runs on an AI coding agent already installed on this computer, signed in with your own account. Pelmora has no AI
          service of its own and never sees an API key.
        </p>
        <p className="assistant-privacy">
          <ShieldCheck size={14} aria-hidden />
          <span>
            Your messages, and whatever the agent reads, are sent to <b>{AGENT_PROVIDERS[agent]}</b> under your {name} account&apos;s terms.
            Nothing else leaves this machine.
          </span>
        </p>
        <AgentOptions />
        {found ? (
          <section className="assistant-section">
            <h4>Model</h4>
            <ModelPicker key={agent} agent={agent} />
          </section>
        ) : null}
        <section className="assistant-section">
          <h4>What it can read</h4>
          <ShareSwitch
            title="Tables, columns and types"
            help="Always on: it can't write a query without them. Read from the catalog; only names, types and keys are sent."
            checked
            disabled
          />
          <ShareSwitch
            title="Indexes and explain plans"
            help="So it can tell why a query is slow and which index serves it."
            checked={share.indexes}
            onChange={(v) => setShare('indexes', v)}
          />
          <ShareSwitch
            title="Row values"
            help={
              share.values
                ? 'It may read the rows it needs, capped at 50 per call.'
                : 'Off: it asks you before reading any row, every time.'
            }
            checked={share.values}
            onChange={(v) => setShare('values', v)}
          />
        </section>
        <ConnectionsSection />
        <section className="assistant-section">
          <h4>How it stays read-only</h4>
          <p className="assistant-muted">
            {name} is started with only Pelmora&apos;s own read-only tools: list the tables, describe a table, explain a statement, count
            rows, dry-run a query, and read rows with a limit. Its own shell and file tools are turned off. Scripts it writes open in a
            console and run only when you press Run.
          </p>
        </section>
      </div>
      <div className="assistant-footer">
        {enabled ? (
          <Button variant="primary" onClick={() => openPanel('chat')}>
            Done
          </Button>
        ) : (
          <>
            <Button variant="ghost" onClick={closePanel}>
              Not now
            </Button>
            <Button variant="primary" disabled={!found} onClick={enable}>
              Start with {name}
            </Button>
          </>
        )}
      </div>
    </div>
  );
}
