import * as Popover from '@radix-ui/react-popover';
import { Loader2, Lock, Network, Sparkles, Zap } from 'lucide-react';
import type { ReactNode } from 'react';
import { useStore } from 'zustand';
import { connectionColor } from '../../lib/connectionColor';
import { formatCount } from '../../lib/format';
import { AGENT_NAMES, assistantStore, currentSession, modelDisplayName, togglePanel } from '../../stores/assistant/assistantStore';
import { consoleOf, consolesStore } from '../../stores/consoles/consolesStore';
import { profilesStore } from '../../stores/connections/profilesStore';
import { activeTab, pendingEditCount, tabsStore } from '../../stores/tabs/tabsStore';
import { OpenConnectionsList } from '../topbar/OpenConnectionsList';
import { Tip } from '../ui/Tooltip';

function StatusItem({ children, tip, className }: { children: ReactNode; tip?: string; className?: string }) {
  const item = <span className={`status-item ${className ?? ''}`}>{children}</span>;
  return tip ? (
    <Tip content={tip} side="top">
      {item}
    </Tip>
  ) : (
    item
  );
}

// Each value on its own: a streamed answer changes the store many times a second and none of these.
function AssistantStatus() {
  const enabled = useStore(assistantStore, (s) => s.enabled);
  const agent = useStore(assistantStore, (s) => s.agent);
  const model = useStore(assistantStore, (s) => modelDisplayName(s.agent, s.agents, s.modelChoice[s.agent]));
  const running = useStore(assistantStore, (s) => currentSession(s)?.running ?? false);
  const waiting = useStore(assistantStore, (s) => currentSession(s)?.waiting ?? false);
  if (!enabled) return null;
  const busy = running && !waiting;
  return (
    <Tip content="Assistant (Ctrl L)" side="top">
      <button type="button" className="status-item status-button" onClick={togglePanel}>
        {busy ? <Loader2 size={12} className="spin text-accent" /> : <Sparkles size={12} className="text-accent" />}
        <span>
          {AGENT_NAMES[agent]}
          {model ? ` · ${model}` : ''}
        </span>
        {running ? <span className="text-fg-3">{waiting ? 'waiting for you' : 'working'}</span> : null}
      </button>
    </Tip>
  );
}

export function StatusBar() {
  const tab = useStore(tabsStore, activeTab);
  const sessions = useStore(profilesStore, (s) => s.sessions);
  const profiles = useStore(profilesStore, (s) => s.profiles);
  const tx = useStore(consolesStore, (s) => (tab ? consoleOf(s, tab.id).tx : 'idle'));
  const sessionCount = Object.keys(sessions).length;
  const session = tab ? sessions[tab.connection.id] : undefined;
  const color = tab ? connectionColor(tab.connection.id, profiles.find((p) => p.id === tab.connection.id)?.color) : null;

  let state: ReactNode = null;
  if (tab?.kind === 'table' && pendingEditCount(tab) > 0) {
    state = (
      <StatusItem className="text-warn">
        <span className="status-dot" style={{ background: 'var(--t-warn)' }} />
        {pendingEditCount(tab)} uncommitted
      </StatusItem>
    );
  } else if (tab && tx === 'active') {
    state = (
      <StatusItem className="text-warn">
        <span className="status-dot" style={{ background: 'var(--t-warn)' }} />
        In transaction
      </StatusItem>
    );
  } else if (tab && tx === 'failed') {
    state = (
      <StatusItem className="text-danger">
        <span className="status-dot" style={{ background: 'var(--t-danger)' }} />
        Transaction failed
      </StatusItem>
    );
  } else if (tab) {
    state = (
      <StatusItem tip="Each statement commits on its own">
        <Zap size={11} aria-hidden />
        Auto-commit
      </StatusItem>
    );
  }

  let rows: ReactNode = null;
  if (tab?.kind === 'table') {
    const count = tab.exactCount ?? tab.info?.rowEstimate ?? null;
    rows = (
      <>
        <StatusItem className="data-text status-path">{`${tab.database}.${tab.schema}.${tab.table}`}</StatusItem>
        {tab.loading ? (
          <StatusItem>
            <Loader2 size={11} className="spin" aria-hidden />
            Running
          </StatusItem>
        ) : (
          <>
            {count !== null ? (
              <StatusItem className="tabular">
                {tab.exactCount === null ? '~' : ''}
                {formatCount(count)} rows
              </StatusItem>
            ) : null}
            {tab.queryMs !== null ? <StatusItem className="tabular">{tab.queryMs} ms</StatusItem> : null}
          </>
        )}
      </>
    );
  } else if (tab?.kind === 'console') {
    rows = <StatusItem className="data-text">{tab.database}</StatusItem>;
  }

  return (
    <footer className="status-bar">
      {tab ? (
        <StatusItem>
          <span className="status-dot" style={{ background: color ?? undefined }} />
          <span className="status-conn-name">{tab.connection.name}</span>
          {session?.serverVersion ? <span>PostgreSQL {session.serverVersion}</span> : null}
        </StatusItem>
      ) : sessionCount === 0 ? (
        <StatusItem>No connection open</StatusItem>
      ) : null}
      {sessionCount > 0 ? (
        <Popover.Root>
          <Tip content="Manage open connections" side="top">
            <Popover.Trigger asChild>
              <button type="button" className="status-item status-button">
                <Network size={12} aria-hidden />
                {sessionCount} connected
              </button>
            </Popover.Trigger>
          </Tip>
          <Popover.Portal>
            <Popover.Content className="popover" side="top" align="start" sideOffset={4} style={{ width: 256 }}>
              <OpenConnectionsList activeConnectionId={tab?.connection.id ?? null} />
            </Popover.Content>
          </Popover.Portal>
        </Popover.Root>
      ) : null}
      {session?.readOnly ? (
        <StatusItem className="text-warn">
          <Lock size={11} aria-hidden />
          Read-only
        </StatusItem>
      ) : null}
      {state}
      <span style={{ flex: 1 }} />
      {rows}
      {tab ? <StatusItem>SQL</StatusItem> : null}
      <AssistantStatus />
    </footer>
  );
}
