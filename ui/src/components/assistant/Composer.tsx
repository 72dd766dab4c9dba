// The message field of the chat, with its attachments, the Add context menu, the
// agent picker, and Send or Stop.

import { ArrowUp, Check, Paperclip, Square, Table2, X } from 'lucide-react';
import { toast } from 'sonner';
import { useStore } from 'zustand';
import { send, stop } from '../../stores/assistant/assistantChat';
import { otherTables, tabContextOffers } from '../../stores/assistant/assistantContext';
import {
  AGENT_IDS,
  AGENT_NAMES,
  addContext,
  assistantStore,
  currentSession,
  detect,
  getAssistant,
  modelDisplayName,
  openPanel,
  removeContext,
  setAgent,
  setDraft,
  setModel,
  type SessionFrame,
} from '../../stores/assistant/assistantStore';
import { Button } from '../ui/Button';
import { MoreMenu, type MenuEntry } from '../ui/Menus';
import { sessionTarget } from './ChatView';

function addContextEntries(session: SessionFrame): MenuEntry[] {
  const entries: MenuEntry[] = tabContextOffers().map((offer) => ({ label: offer.label, onSelect: () => addContext(offer.item) }));
  const tables = otherTables(session);
  if (tables.length > 0) {
    entries.push({
      submenu: 'Another table',
      entries: tables.map((name) => ({
        label: name,
        onSelect: () => addContext({ kind: 'table', label: name, content: `Also consider the table ${name} in ${session.database}.` }),
      })),
    });
  }
  if (entries.length === 0) entries.push({ label: 'Nothing to attach from this tab', disabled: true, onSelect: () => {} });
  return [{ heading: 'Add to the next message' }, ...entries];
}

function announceSwitch(name: string): void {
  const session = currentSession(getAssistant());
  if (session && session.messages.length > 0)
    toast(`Next messages go to ${name}`, { description: "It gets this session's transcript as context" });
}

function AgentPicker() {
  const agent = useStore(assistantStore, (s) => s.agent);
  const agents = useStore(assistantStore, (s) => s.agents);
  const choice = useStore(assistantStore, (s) => s.modelChoice[s.agent]);
  const detected = agents?.find((a) => a.id === agent) ?? null;
  const model = modelDisplayName(agent, agents, choice);
  const label = model ? `${AGENT_NAMES[agent]} · ${model}` : AGENT_NAMES[agent];
  const entries = (): MenuEntry[] => {
    const list: MenuEntry[] = [{ heading: 'Agent on this machine' }];
    for (const id of AGENT_IDS) {
      const info = agents?.find((a) => a.id === id);
      const missing = agents !== null && !info?.path;
      list.push({
        label: AGENT_NAMES[id],
        icon: id === agent ? <Check size={13} /> : undefined,
        shortcut: missing ? 'not found' : (info?.version ?? undefined),
        disabled: missing,
        onSelect: () => {
          setAgent(id);
          announceSwitch(AGENT_NAMES[id]);
        },
      });
    }
    if (detected?.path) {
      const defaultName = detected.defaultModel
        ? (detected.models.find((m) => m.id === detected.defaultModel)?.name ?? detected.defaultModel)
        : undefined;
      list.push({ separator: true }, { heading: 'Model' });
      list.push({
        label: 'Default',
        icon: choice.model === null ? <Check size={13} /> : undefined,
        shortcut: defaultName,
        onSelect: () => {
          setModel(agent, null);
          announceSwitch(`${AGENT_NAMES[agent]}'s default model`);
        },
      });
      for (const m of detected.models) {
        list.push({
          label: m.name,
          icon: choice.model === m.id ? <Check size={13} /> : undefined,
          onSelect: () => {
            setModel(agent, m.id);
            announceSwitch(m.name);
          },
        });
      }
      if (choice.model !== null && !detected.models.some((m) => m.id === choice.model)) {
        list.push({ label: choice.model, icon: <Check size={13} />, onSelect: () => openPanel('setup') });
      }
    }
    list.push({ separator: true }, { label: 'Assistant settings…', onSelect: () => openPanel('setup') });
    return list;
  };
  return (
    <MoreMenu
      label="Agent"
      align="end"
      entries={entries}
      onOpenChange={(open) => {
        const s = getAssistant();
        if (open && s.agents === null && !s.detecting) void detect();
      }}
      trigger={
        <button type="button" className="assistant-agent-picker" title={detected?.version ? `${label} ${detected.version}` : label}>
          {label}
        </button>
      }
    />
  );
}

export function Composer({ session }: { session: SessionFrame }) {
  const draft = useStore(assistantStore, (s) => s.draft);
  const context = useStore(assistantStore, (s) => s.context);
  return (
    <div className="assistant-composer">
      <textarea
        id="assistant-input"
        rows={2}
        value={draft}
        placeholder={`Ask about ${sessionTarget(session)}, or describe a query or script`}
        aria-label="Message the Assistant"
        onChange={(e) => setDraft(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.nativeEvent.isComposing) {
            e.preventDefault();
            void send();
          }
        }}
      />
      <div className="assistant-composer-row">
        {session.table ? (
          <span className="assistant-chip" title="The session reads this table first">
            <Table2 size={11} aria-hidden /> {session.table}
          </span>
        ) : null}
        {context.map((c) => (
          <span key={c.id} className="assistant-chip">
            {c.label}
            <button
              type="button"
              className="assistant-chip-remove"
              aria-label={`Remove ${c.label}`}
              title="Remove"
              onClick={() => removeContext(c.id)}
            >
              <X size={10} />
            </button>
          </span>
        ))}
        <MoreMenu
          label="Add context"
          entries={() => addContextEntries(session)}
          returnFocusTo="assistant-input"
          trigger={
            <Button size="icon-xs" variant="ghost" aria-label="Add context" title="Add context">
              <Paperclip size={13} />
            </Button>
          }
        />
        <span className="console-toolbar-spacer" />
        <AgentPicker />
        {session.running ? (
          <Button size="sm" variant="destructive" onClick={stop}>
            <Square size={11} aria-hidden /> Stop
          </Button>
        ) : (
          <Button
            size="icon-sm"
            variant="primary"
            aria-label="Send"
            title="Send (Enter)"
            disabled={draft.trim() === ''}
            onClick={() => void send()}
          >
            <ArrowUp size={14} />
          </Button>
        )}
      </div>
    </div>
  );
}
