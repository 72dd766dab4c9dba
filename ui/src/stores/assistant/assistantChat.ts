// Chat sessions: sending a message (with the conversation behind it), stopping a
// turn, answering approvals, and starting, clearing and switching sessions.

import { toast } from 'sonner';
import { profilesStore } from '../connections/profilesStore';
import { tabsStore } from '../tabs/tabsStore';
import { ipcClient } from '../ipc/ipcClient';
import { closeConversation, dropApproval, listenAssistantEvents, routeConversation } from './assistantEvents';
import { sharedWithAssistant } from './assistantSharing';
import {
  activeTabContext,
  currentSession,
  failureText,
  getAssistant,
  modelDisplayName,
  newSessionRecord,
  patchSession,
  runsWithText,
  setAssistant,
  startSession,
  type AgentMessage,
  type AssistantSession,
  type ChatMessage,
  type ContextItem,
  type SessionFrame,
} from './assistantStore';

const TITLE_LENGTH = 44;
export const STOP_FALLBACK_MS = 1500;

export function sessionTitle(text: string): string {
  return text.length > TITLE_LENGTH ? `${text.slice(0, TITLE_LENGTH)}…` : text;
}

/** The text with the user's attachments after it. */
export function withAttachments(text: string, items: ContextItem[]): string {
  if (items.length === 0) return text;
  return `${text}\n\n---\nAttached by the user:\n${items.map((i) => `[${i.label}]\n${i.content}`).join('\n\n')}`;
}

export function messageText(m: AgentMessage): string {
  return m.parts
    .filter((p) => p.kind === 'text')
    .map((p) => (p.kind === 'text' ? p.text : ''))
    .join('\n');
}

/** The last messages as plain text, for an agent that joins a conversation midway. */
export function transcriptSummary(messages: ChatMessage[]): string {
  const lines = messages.slice(-8).flatMap((m) => {
    if (m.role === 'user') return [`User: ${m.text}`];
    const text = messageText(m);
    return text === '' ? [] : [`Assistant: ${text}`];
  });
  const joined = lines.join('\n\n');
  return joined.length > 6000 ? joined.slice(-6000) : joined;
}

function closeSessionConversation(session: AssistantSession): void {
  closeConversation(session.agentSessionId);
}

/** Makes sure the session has a backend conversation that fits its connection and model; answers its id. */
async function ensureConversation(sessionId: string): Promise<string> {
  const session = getAssistant().sessions.find((x) => x.id === sessionId);
  if (!session) throw new Error('The session was closed.');
  const live = profilesStore.getState().sessions[session.connectionId];
  if (!live) throw new Error(`${session.connectionName} is not connected. Connect it in the Explorer, then send again.`);
  if (!sharedWithAssistant(session.connectionId))
    throw new Error(`${session.connectionName} is not shared with the Assistant. Allow it in Assistant settings.`);
  const choice = getAssistant().modelChoice[session.agent];
  const runsWith = runsWithText(choice);
  if (session.agentSessionId !== null && session.appSessionId === live.sessionId && session.runsWith === runsWith) {
    return session.agentSessionId;
  }
  closeSessionConversation(session);
  patchSession(sessionId, (x) => ({ ...x, agentSessionId: null }));
  await listenAssistantEvents();
  const answer = await ipcClient.assistantStart({
    agent: session.agent,
    purpose: 'chat',
    connectionId: session.connectionId,
    connectionName: session.connectionName,
    sessionId: live.sessionId,
    database: session.database,
    table: session.table,
    serverVersion: live.serverVersion,
    resumeId: session.cliSessionId,
    model: choice.model,
    effort: choice.effort,
  });
  routeConversation(answer.agentSessionId, { type: 'chat', sessionId });
  patchSession(sessionId, (x) => ({ ...x, agentSessionId: answer.agentSessionId, appSessionId: live.sessionId, runsWith }));
  return answer.agentSessionId;
}

export async function send(): Promise<void> {
  const s = getAssistant();
  const session = currentSession(s);
  const text = s.draft.trim();
  if (!session || session.running || text === '') return;
  let prefix = '';
  let base = session;
  if (session.agent !== s.agent) {
    closeSessionConversation(session);
    if (session.messages.length > 0)
      prefix = `Earlier in this conversation, with another assistant:\n${transcriptSummary(session.messages)}\n\n---\n`;
    base = { ...session, agent: s.agent, agentSessionId: null, cliSessionId: null, runsWith: null };
  }
  const attachments = s.context;
  const agentMessage: AgentMessage = {
    id: crypto.randomUUID(),
    role: 'agent',
    agent: base.agent,
    model: modelDisplayName(base.agent, s.agents, s.modelChoice[base.agent]),
    parts: [],
    error: null,
    stopped: false,
    done: false,
  };
  patchSession(session.id, () => ({
    ...base,
    title: base.title === 'New session' ? sessionTitle(text) : base.title,
    running: true,
    waiting: false,
    turnStartedAt: Date.now(),
    messages: [...base.messages, { id: crypto.randomUUID(), role: 'user', text, context: attachments }, agentMessage],
  }));
  setAssistant({ draft: '', context: [] });
  try {
    const agentSessionId = await ensureConversation(session.id);
    await ipcClient.assistantSend(agentSessionId, prefix + withAttachments(text, attachments));
  } catch (err) {
    const error = failureText(err);
    patchSession(session.id, (x) => ({
      ...x,
      running: false,
      waiting: false,
      messages: x.messages.map((m) => (m.id === agentMessage.id && m.role === 'agent' ? { ...m, error, done: true } : m)),
    }));
  }
}

function markStopped(sessionId: string): void {
  patchSession(sessionId, (x) => {
    if (!x.running) return x;
    const last = x.messages[x.messages.length - 1];
    const messages = last && last.role === 'agent' ? [...x.messages.slice(0, -1), { ...last, stopped: true, done: true }] : x.messages;
    return { ...x, messages, running: false, waiting: false };
  });
}

export function stop(): void {
  const session = currentSession(getAssistant());
  if (!session || !session.running) return;
  if (session.agentSessionId === null) {
    markStopped(session.id);
    return;
  }
  ipcClient.assistantStop(session.agentSessionId).catch(() => {});
  window.setTimeout(() => markStopped(session.id), STOP_FALLBACK_MS);
}

export function answerApproval(requestId: string, choice: 'once' | 'always' | 'deny'): void {
  const s = getAssistant();
  const holder = s.sessions.find((x) =>
    x.messages.some((m) => m.role === 'agent' && m.parts.some((p) => p.kind === 'approval' && p.requestId === requestId)),
  );
  let connectionId = holder?.connectionId ?? null;
  if (connectionId === null) {
    const ask = Object.values(s.inline).find((a) => a.approval?.requestId === requestId);
    if (ask) connectionId = tabsStore.getState().tabs.find((t) => t.id === ask.tabId)?.connection.id ?? null;
  }
  if (choice === 'always' && connectionId !== null && !s.valuesConnections.includes(connectionId)) {
    setAssistant({ valuesConnections: [...s.valuesConnections, connectionId] });
  }
  dropApproval(requestId);
  ipcClient.assistantAnswer(requestId, choice).catch(() => {});
}

export function enable(): void {
  setAssistant({ enabled: true, panel: 'chat' });
  const s = getAssistant();
  const session = currentSession(s);
  const context = activeTabContext();
  if (!session || (session.messages.length === 0 && context)) startSession(context);
}

export function newSession(): void {
  const s = getAssistant();
  const session = currentSession(s);
  if (session?.running) stop();
  const context = activeTabContext();
  if (context && sharedWithAssistant(context.connection.id)) {
    startSession(context);
  } else if (session) {
    startSession({
      connection: { id: session.connectionId, name: session.connectionName, summary: '' },
      database: session.database,
      table: session.table,
    });
  } else {
    startSession(context);
  }
}

export function clearSession(): void {
  const s = getAssistant();
  const session = currentSession(s);
  if (!session) return;
  closeSessionConversation(session);
  const fresh = newSessionRecord(s.agent, {
    connection: { id: session.connectionId, name: session.connectionName, summary: '' },
    database: session.database,
    table: session.table,
  });
  setAssistant({
    sessions: getAssistant().sessions.map((x) => (x.id === session.id ? fresh : x)),
    currentId: fresh.id,
    draft: '',
    context: [],
  });
}

/** A text quoted for a POSIX shell. */
export function shellQuote(text: string): string {
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

/** Copies the command that continues the session's agent conversation in a terminal. */
export async function copyResumeCommand(session: SessionFrame): Promise<void> {
  try {
    const command =
      session.agent === 'claude'
        ? `cd ${shellQuote(await ipcClient.assistantWorkdir())} && claude --resume ${session.cliSessionId}`
        : `codex resume ${session.cliSessionId}`;
    await navigator.clipboard.writeText(command);
    toast(`Copied: ${command}`, { description: 'Continue this session in a terminal' });
  } catch (err) {
    toast.error("Couldn't copy the command", { description: String(err) });
  }
}
