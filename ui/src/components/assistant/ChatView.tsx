// The chat view of the Assistant panel: header with sessions and menus, the session's
// target, a notice about the active tab, the transcript and the composer.

import { History, Lock, MoreHorizontal, Plus, X } from 'lucide-react';
import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { clearSession, copyResumeCommand, newSession } from '../../stores/assistant/assistantChat';
import { sharedWithAssistant, storedProfilesStore } from '../../stores/assistant/assistantSharing';
import {
  AGENT_NAMES,
  assistantStore,
  closePanel,
  currentMessages,
  currentSessionFrame,
  openPanel,
  selectSession,
  setDraft,
  type SessionFrame,
} from '../../stores/assistant/assistantStore';
import { profilesStore } from '../../stores/connections/profilesStore';
import { activeTab, tabsStore, type Tab } from '../../stores/tabs/tabsStore';
import { Button } from '../ui/Button';
import { ConnectionBadge } from '../ui/ConnectionBadge';
import { MoreMenu } from '../ui/Menus';
import { AgentMessageView } from './AgentMessageView';
import { Composer } from './Composer';

const READ_ONLY_NOTE =
  'The agent runs with only Pelmora’s own read-only tools: list the tables, describe a table, explain a statement, count rows, dry-run a query, and read rows with a limit. Its own shell and file tools are off, and it never sees connection strings.';

export function sessionTarget(session: { database: string; table: string | null }): string {
  return session.table ? `${session.database}.${session.table}` : session.database;
}

/** How long ago a session was made, as the Sessions menu shows it. */
export function sessionAge(createdAt: number, now: number): string {
  const minutes = Math.round((now - createdAt) / 60000);
  if (now - createdAt < 60000) return 'now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${hours} h ago`;
  return new Date(createdAt).toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
}

function Header({ session }: { session: SessionFrame | null }) {
  const sessions = useStore(assistantStore, (s) => s.sessions);
  return (
    <div className="assistant-header">
      <span className="assistant-title">Assistant</span>
      <span className="console-toolbar-spacer" />
      {session ? (
        <>
          <MoreMenu
            label="Sessions"
            align="end"
            entries={() => {
              const now = Date.now();
              return [
                { heading: 'Sessions' },
                ...sessions.map((x) => ({
                  label: x.title,
                  shortcut: x.id === session.id ? 'now' : `${x.connectionName} · ${sessionAge(x.createdAt, now)}`,
                  onSelect: () => selectSession(x.id),
                })),
              ];
            }}
            trigger={
              <Button size="icon-sm" variant="ghost" aria-label="Sessions" title="Sessions">
                <History size={14} />
              </Button>
            }
          />
          <Button size="icon-sm" variant="ghost" aria-label="New session" title="New session" onClick={newSession}>
            <Plus size={14} />
          </Button>
          <MoreMenu
            label="More"
            align="end"
            entries={() => [
              { label: 'Assistant settings…', onSelect: () => openPanel('setup') },
              { label: 'Copy resume command', disabled: session.cliSessionId === null, onSelect: () => void copyResumeCommand(session) },
              { separator: true },
              { label: 'Clear session', onSelect: clearSession },
            ]}
            trigger={
              <Button size="icon-sm" variant="ghost" aria-label="More" title="More">
                <MoreHorizontal size={14} />
              </Button>
            }
          />
        </>
      ) : null}
      <Button size="icon-sm" variant="ghost" aria-label="Close Assistant" title="Close (Ctrl L)" onClick={closePanel}>
        <X size={14} />
      </Button>
    </div>
  );
}

function SessionBar({ session }: { session: SessionFrame }) {
  const color = useStore(profilesStore, (s) => s.profiles.find((p) => p.id === session.connectionId)?.color ?? null);
  return (
    <div className="assistant-session-bar" title={READ_ONLY_NOTE}>
      <ConnectionBadge id={session.connectionId} name={session.connectionName} color={color} size="dot" />
      <span className="assistant-target data-text">{sessionTarget(session)}</span>
      <span className="assistant-muted">on {session.connectionName}</span>
      <span className="console-toolbar-spacer" />
      <span className="assistant-readonly">
        <Lock size={11} aria-hidden /> Read-only
      </span>
    </div>
  );
}

function tabTarget(tab: Tab): string {
  return tab.kind === 'table' ? `${tab.database}.${tab.schema}.${tab.table}` : tab.database;
}

function ContextNotice({ session }: { session: SessionFrame }) {
  const tab = useStore(tabsStore, activeTab);
  // Re-render when sharing changes.
  useStore(assistantStore, (s) => s.access);
  useStore(storedProfilesStore, (s) => s.profiles);
  if (!tab) return null;
  if (!sharedWithAssistant(tab.connection.id)) {
    return (
      <div className="assistant-notice">
        <b>{tab.connection.name}</b> is not shared with the Assistant, so it can&apos;t read this tab.{' '}
        <button type="button" className="link-button" onClick={() => openPanel('setup')}>
          Change in Assistant settings
        </button>
      </div>
    );
  }
  if (tab.connection.id === session.connectionId && tab.database === session.database) return null;
  return (
    <div className="assistant-notice">
      You&apos;re viewing <b>{tabTarget(tab)}</b> on {tab.connection.name}; this session reads {session.database} on{' '}
      {session.connectionName}.{' '}
      <button type="button" className="link-button" onClick={newSession}>
        Start a session on {tab.database}
      </button>
    </div>
  );
}

function EmptySession({ session }: { session: SessionFrame }) {
  const agent = useStore(assistantStore, (s) => s.agent);
  const t = session.table ?? 'rows';
  const suggest = (text: string) => {
    setDraft(text);
    const input = document.getElementById('assistant-input') as HTMLTextAreaElement | null;
    if (input) {
      input.focus();
      requestAnimationFrame(() => input.setSelectionRange(text.length, text.length));
    }
  };
  return (
    <div className="assistant-empty">
      <h3>Ask about {sessionTarget(session)}</h3>
      <p>
        {AGENT_NAMES[agent]} reads the schema, indexes and plans of {session.connectionName} through read-only tools, then writes the
        condition or SQL. You decide what runs.
      </p>
      {[
        `Count ${t} per day for the last week`,
        `Find duplicate or missing values in ${t}`,
        `Write a script that archives ${t} older than 90 days`,
      ].map((text) => (
        <button key={text} type="button" className="assistant-suggestion" onClick={() => suggest(text)}>
          {text}
        </button>
      ))}
    </div>
  );
}

// The transcript is the only part of the panel that follows the messages; the frame around it
// keeps its session object while an answer streams in.
const Transcript = memo(function Transcript({ session }: { session: SessionFrame }) {
  const messages = useStore(assistantStore, currentMessages);
  const ref = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  useEffect(() => {
    stick.current = true;
  }, [session.id]);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  });
  return (
    <div
      ref={ref}
      className="assistant-transcript"
      role="log"
      aria-label="Assistant conversation"
      onScroll={(e) => {
        const el = e.currentTarget;
        stick.current = el.scrollHeight - el.scrollTop - el.clientHeight <= 48;
      }}
    >
      {messages.map((m) =>
        m.role === 'user' ? (
          <div key={m.id} className="assistant-user">
            <div className="assistant-user-text">{m.text}</div>
            {m.context.length > 0 ? (
              <div className="assistant-chips">
                {m.context.map((c) => (
                  <span key={c.id} className="assistant-chip">
                    {c.label}
                  </span>
                ))}
              </div>
            ) : null}
          </div>
        ) : (
          <AgentMessageView key={m.id} session={session} message={m} />
        ),
      )}
    </div>
  );
});

function StatusLine({ session }: { session: SessionFrame }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!session.running || session.waiting) return undefined;
    const timer = window.setInterval(() => setNow(Date.now()), 500);
    return () => window.clearInterval(timer);
  }, [session.running, session.waiting]);
  if (!session.running) return null;
  if (session.waiting) return <div className="assistant-status">Waiting for your answer above</div>;
  const seconds = Math.max(0, Math.floor((now - (session.turnStartedAt ?? now)) / 1000));
  return (
    <div className="assistant-status">
      <span className="assistant-spinner spin" aria-hidden />
      {AGENT_NAMES[session.agent]} is working {seconds} s
    </div>
  );
}

export function ChatView() {
  const [frame] = useState(currentSessionFrame);
  const session = useStore(assistantStore, frame);
  const empty = useStore(assistantStore, (s) => currentMessages(s).length === 0);
  const tab = useStore(tabsStore, activeTab);
  return (
    <div className="assistant-view">
      <Header session={session} />
      {session ? (
        <>
          <SessionBar session={session} />
          <ContextNotice session={session} />
          {empty ? <EmptySession session={session} /> : <Transcript session={session} />}
          <StatusLine session={session} />
          <Composer session={session} />
        </>
      ) : (
        <div className="assistant-empty">
          <p>The Assistant works on one database at a time: open a table or a console, then ask about it here.</p>
          {tab ? (
            <Button variant="primary" onClick={newSession}>
              Start a session on {tab.database}
            </Button>
          ) : null}
        </div>
      )}
    </div>
  );
}
