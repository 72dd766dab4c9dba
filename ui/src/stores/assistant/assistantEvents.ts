// The routing of the backend's four Assistant events. Each backend conversation is
// routed to a chat session or to a tab's inline ask; an event whose conversation has
// no route (closed, or never opened by this page) changes nothing.

import { firstProposal } from '../../components/assistant/answerParsing';
import { listenEvent } from '../../lib/bridge';
import { ipcClient } from '../ipc/ipcClient';
import {
  getAssistant,
  patchSession,
  setAssistant,
  type AgentMessage,
  type AgentPart,
  type ApprovalRequest,
  type AssistantSession,
  type InlineAsk,
  type ToolStep,
} from './assistantStore';

export type AgentRoute = { type: 'chat'; sessionId: string } | { type: 'inline'; tabId: string };

export type AssistantEventPayload =
  | { type: 'text'; agentSessionId: string; blockId: string; text: string; done: boolean }
  | { type: 'cli-session'; agentSessionId: string; cliSessionId: string }
  | { type: 'turn-end'; agentSessionId: string; error: string | null; stopped: boolean };
export type StepPayload = ToolStep & { agentSessionId: string };
export type ApprovalPayload = ApprovalRequest & { agentSessionId: string };

const routes = new Map<string, AgentRoute>();

export function routeConversation(agentSessionId: string, route: AgentRoute): void {
  routes.set(agentSessionId, route);
}

export function unrouteConversation(agentSessionId: string): void {
  routes.delete(agentSessionId);
}

/** Forgets the route and closes the backend conversation; a failure to close changes nothing here. */
export function closeConversation(agentSessionId: string | null): void {
  if (agentSessionId === null) return;
  routes.delete(agentSessionId);
  ipcClient.assistantClose(agentSessionId).catch(() => {});
}

// ---- Chat sessions ----

function lastAgentMessage(session: AssistantSession, change: (m: AgentMessage) => AgentMessage): AssistantSession {
  const last = session.messages[session.messages.length - 1];
  if (!last || last.role !== 'agent') return session;
  return { ...session, messages: [...session.messages.slice(0, -1), change(last)] };
}

function withText(parts: AgentPart[], blockId: string, text: string, done: boolean): AgentPart[] {
  const at = parts.findIndex((p) => p.kind === 'text' && p.blockId === blockId);
  const part: AgentPart = { kind: 'text', blockId, text, done };
  if (at < 0) return [...parts, part];
  return parts.map((p, i) => (i === at ? part : p));
}

function withStep(parts: AgentPart[], step: ToolStep): AgentPart[] {
  const at = parts.findIndex((p) => p.kind === 'steps' && p.steps.some((x) => x.stepId === step.stepId));
  if (at >= 0) {
    return parts.map((p, i) =>
      i === at && p.kind === 'steps' ? { ...p, steps: p.steps.map((x) => (x.stepId === step.stepId ? step : x)) } : p,
    );
  }
  const last = parts[parts.length - 1];
  if (last && last.kind === 'steps') return [...parts.slice(0, -1), { ...last, steps: [...last.steps, step] }];
  return [...parts, { kind: 'steps', steps: [step] }];
}

function chatEvent(session: AssistantSession, e: AssistantEventPayload): AssistantSession {
  switch (e.type) {
    case 'cli-session':
      return { ...session, cliSessionId: e.cliSessionId };
    case 'text':
      return lastAgentMessage(session, (m) => ({ ...m, parts: withText(m.parts, e.blockId, e.text, e.done) }));
    case 'turn-end': {
      const ended = lastAgentMessage(session, (m) => ({
        ...m,
        done: true,
        stopped: e.stopped,
        error: e.error,
        parts: m.parts
          .filter((p) => p.kind !== 'approval')
          .map((p) => (e.stopped && p.kind === 'steps' ? { ...p, steps: p.steps.filter((x) => x.state !== 'run') } : p))
          .filter((p) => p.kind !== 'steps' || p.steps.length > 0),
      }));
      return { ...ended, running: false, waiting: false, turnStartedAt: null };
    }
  }
}

function stepOf(payload: StepPayload): ToolStep {
  const { stepId, tool, state, label, meta, call, out } = payload;
  return { stepId, tool, state, label, meta, call, out };
}

function approvalOf(payload: ApprovalPayload): ApprovalRequest {
  const { requestId, tool, database, table, limit, provider } = payload;
  return { requestId, tool, database, table, limit, provider };
}

// ---- Inline asks ----

function patchInline(tabId: string, change: (ask: InlineAsk) => InlineAsk): void {
  const { inline } = getAssistant();
  const ask = inline[tabId];
  if (!ask) return;
  setAssistant({ inline: { ...inline, [tabId]: change(ask) } });
}

/** The proposal as the inline review shows it: a condition without its closing semicolon, a script ending in one line break. */
export function inlineProposalText(kind: 'filter' | 'script', code: string): string {
  if (kind === 'filter') return code.trim().replace(/;$/, '');
  return `${code.replace(/\s+$/, '')}\n`;
}

function inlineTurnEnd(tabId: string, agentSessionId: string, e: { error: string | null; stopped: boolean }): void {
  if (e.stopped) return;
  patchInline(tabId, (ask) => {
    const proposal = firstProposal(ask.text, ask.kind);
    if (e.error !== null || proposal === null) {
      const what = ask.kind === 'filter' ? 'condition' : 'SQL';
      return {
        ...ask,
        state: 'error',
        error: e.error ?? `The answer had no ${what} in it.`,
        step: null,
        approval: null,
        agentSessionId: null,
      };
    }
    return {
      ...ask,
      state: 'review',
      proposal: inlineProposalText(ask.kind, proposal.code),
      step: null,
      approval: null,
      agentSessionId: null,
    };
  });
  closeConversation(agentSessionId);
}

// ---- Dispatch ----

// Text events carry a block's whole text so far, so only the latest of each block matters: they
// are applied together at most once per frame time, which keeps a fast stream from re-rendering
// the transcript for every delta. Any other event applies the waiting text first.
const TEXT_BATCH_MS = 16;
const pendingText = new Map<string, AssistantEventPayload>();
let textTimer: ReturnType<typeof setTimeout> | null = null;

/** Applies the text events that wait for their batch. */
export function flushPendingText(): void {
  if (textTimer !== null) clearTimeout(textTimer);
  textTimer = null;
  const waiting = [...pendingText.values()];
  pendingText.clear();
  for (const e of waiting) applyEvent(e);
}

export function onAssistantEvent(e: AssistantEventPayload): void {
  if (e.type === 'text') {
    pendingText.set(`${e.agentSessionId}\u0000${e.blockId}`, e);
    if (textTimer === null) textTimer = setTimeout(flushPendingText, TEXT_BATCH_MS);
    return;
  }
  flushPendingText();
  applyEvent(e);
}

function applyEvent(e: AssistantEventPayload): void {
  const route = routes.get(e.agentSessionId);
  if (!route) return;
  if (route.type === 'chat') {
    patchSession(route.sessionId, (x) => chatEvent(x, e));
    return;
  }
  if (!getAssistant().inline[route.tabId]) return;
  if (e.type === 'text') patchInline(route.tabId, (ask) => ({ ...ask, text: e.text }));
  else if (e.type === 'turn-end') inlineTurnEnd(route.tabId, e.agentSessionId, e);
}

export function onAssistantStep(payload: StepPayload): void {
  flushPendingText();
  const route = routes.get(payload.agentSessionId);
  if (!route) return;
  const step = stepOf(payload);
  if (route.type === 'chat') {
    patchSession(route.sessionId, (x) => lastAgentMessage(x, (m) => ({ ...m, parts: withStep(m.parts, step) })));
  } else {
    patchInline(route.tabId, (ask) => ({ ...ask, step: step.state === 'run' ? step.label : null }));
  }
}

export function onAssistantApproval(payload: ApprovalPayload): void {
  flushPendingText();
  const route = routes.get(payload.agentSessionId);
  if (!route) return;
  const approval = approvalOf(payload);
  if (route.type === 'chat') {
    patchSession(route.sessionId, (x) => {
      const next = lastAgentMessage(x, (m) => ({ ...m, parts: [...m.parts, { kind: 'approval', ...approval }] }));
      return next === x ? x : { ...next, waiting: true };
    });
  } else {
    patchInline(route.tabId, (ask) => ({ ...ask, approval }));
  }
}

/** Removes an approval wherever it shows: in every session's messages and every inline ask. */
export function dropApproval(requestId: string): void {
  const s = getAssistant();
  const sessions = s.sessions.map((x) => {
    const holds = x.messages.some((m) => m.role === 'agent' && m.parts.some((p) => p.kind === 'approval' && p.requestId === requestId));
    if (!holds) return x;
    const messages = x.messages.map((m) =>
      m.role === 'agent' ? { ...m, parts: m.parts.filter((p) => !(p.kind === 'approval' && p.requestId === requestId)) } : m,
    );
    return { ...x, messages, waiting: false };
  });
  const inline: Record<string, InlineAsk> = {};
  for (const [tabId, ask] of Object.entries(s.inline))
    inline[tabId] = ask.approval?.requestId === requestId ? { ...ask, approval: null } : ask;
  setAssistant({ sessions, inline });
}

let subscription: Promise<void> | null = null;
let unlisteners: (() => void)[] = [];

/** Subscribes to the four events once for the page's life; later calls wait for the same subscription. */
export function listenAssistantEvents(): Promise<void> {
  if (!subscription) {
    subscription = Promise.resolve().then(() => {
      unlisteners = [
        listenEvent<AssistantEventPayload>('assistant-event', onAssistantEvent),
        listenEvent<StepPayload>('assistant-step', onAssistantStep),
        listenEvent<ApprovalPayload>('assistant-approval', onAssistantApproval),
        listenEvent<{ requestId: string }>('assistant-approval-closed', (p) => dropApproval(p.requestId)),
      ];
    });
  }
  return subscription;
}

/** Drops the subscription and every route (tests start each case afresh with it). */
export function resetAssistantEvents(): void {
  unlisteners.forEach((stop) => stop());
  unlisteners = [];
  subscription = null;
  routes.clear();
  pendingText.clear();
}
