// The Assistant's settings, its chat sessions with their transcripts, the composer,
// the inline asks of the tabs and the flash request of a table view. Seven settings
// persist; everything else lives as long as the page. The conversation flows are in
// the files beside this one: sessions and sending, events, inline asks, proposals.

import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import type { AgentInfo, ConnectionRef } from '../../lib/types';
import { activeTab, tabsStore } from '../tabs/tabsStore';
import { ipcClient } from '../ipc/ipcClient';
import { persistOptions } from '../persistence';

export type AgentId = 'claude' | 'codex';
export const AGENT_IDS: AgentId[] = ['claude', 'codex'];

export interface ModelChoice {
  model: string | null;
  effort: string | null;
}

export type StepState = 'run' | 'ok' | 'error' | 'denied';

export interface ToolStep {
  stepId: string;
  tool: string;
  state: StepState;
  label: string;
  meta: string;
  call: string;
  out: string;
}

export interface ApprovalRequest {
  requestId: string;
  tool: string;
  database: string;
  table: string | null;
  limit: number;
  provider: string;
}

export interface TextPart {
  kind: 'text';
  blockId: string;
  text: string;
  done: boolean;
}
export interface StepsPart {
  kind: 'steps';
  steps: ToolStep[];
}
export interface ApprovalPart extends ApprovalRequest {
  kind: 'approval';
}
export type AgentPart = TextPart | StepsPart | ApprovalPart;

export type ContextKind = 'filter' | 'row' | 'result' | 'table';
export interface ContextItem {
  id: string;
  kind: ContextKind;
  label: string;
  content: string;
}

export interface UserMessage {
  id: string;
  role: 'user';
  text: string;
  context: ContextItem[];
}

export interface AgentMessage {
  id: string;
  role: 'agent';
  agent: AgentId;
  model: string | null;
  parts: AgentPart[];
  error: string | null;
  stopped: boolean;
  done: boolean;
}

export type ChatMessage = UserMessage | AgentMessage;

export type AppliedProposal = { kind: 'query'; tabId: string; previous: { whereText: string } } | { kind: 'console'; tabId: string };

export interface AssistantSession {
  id: string;
  agent: AgentId;
  connectionId: string;
  connectionName: string;
  database: string;
  table: string | null;
  title: string;
  createdAt: number;
  messages: ChatMessage[];
  agentSessionId: string | null;
  appSessionId: string | null;
  cliSessionId: string | null;
  runsWith: string | null;
  running: boolean;
  waiting: boolean;
  turnStartedAt: number | null;
  applied: Record<string, AppliedProposal>;
}

export interface InlineAsk {
  tabId: string;
  kind: 'filter' | 'script';
  state: 'ask' | 'working' | 'review' | 'error';
  prompt: string;
  original: string;
  proposal: string | null;
  table: string | null;
  step: string | null;
  approval: ApprovalRequest | null;
  error: string | null;
  agentSessionId: string | null;
  text: string;
}

export interface AssistantState {
  enabled: boolean;
  agent: AgentId;
  share: { indexes: boolean; values: boolean };
  access: Record<string, boolean>;
  valuesConnections: string[];
  modelChoice: Record<AgentId, ModelChoice>;
  panelWidth: number;
  panel: null | 'chat' | 'setup';
  agents: AgentInfo[] | null;
  detecting: boolean;
  sessions: AssistantSession[];
  currentId: string | null;
  draft: string;
  context: ContextItem[];
  inline: Record<string, InlineAsk>;
  flash: { tabId: string; field: 'filter'; at: number } | null;
}

export const AGENT_NAMES: Record<AgentId, string> = { claude: 'Claude Code', codex: 'Codex' };
export const AGENT_PROVIDERS: Record<AgentId, string> = { claude: 'Anthropic', codex: 'OpenAI' };
export const SESSION_LIMIT = 20;
export const DEFAULT_PANEL_WIDTH = 380;

const persisted = ['enabled', 'agent', 'share', 'access', 'valuesConnections', 'modelChoice', 'panelWidth'] as const;

export function initialAssistantState(): AssistantState {
  return {
    enabled: false,
    agent: 'claude',
    share: { indexes: true, values: false },
    access: {},
    valuesConnections: [],
    modelChoice: { claude: { model: null, effort: null }, codex: { model: null, effort: null } },
    panelWidth: DEFAULT_PANEL_WIDTH,
    panel: null,
    agents: null,
    detecting: false,
    sessions: [],
    currentId: null,
    draft: '',
    context: [],
    inline: {},
    flash: null,
  };
}

export const assistantStore = create<AssistantState>()(
  persist(initialAssistantState, persistOptions<AssistantState, (typeof persisted)[number]>('pelmora-assistant', 1, persisted)),
);

export const getAssistant = () => assistantStore.getState();
export const setAssistant = (partial: Partial<AssistantState>) => assistantStore.setState(partial);

export function currentSession(s: AssistantState): AssistantSession | null {
  return s.sessions.find((x) => x.id === s.currentId) ?? null;
}

/** A session without its transcript: what the views around the transcript show. */
export type SessionFrame = Omit<AssistantSession, 'messages'>;

function sameFrame(a: AssistantSession, b: AssistantSession): boolean {
  const keys = Object.keys(b) as (keyof AssistantSession)[];
  return keys.length === Object.keys(a).length && keys.every((key) => key === 'messages' || a[key] === b[key]);
}

/**
 * Makes a selector of the current session's frame. It answers the same object for as long as only
 * the session's messages change, so that a streamed answer re-renders the transcript and nothing
 * around it. One selector per component (its state holds it).
 */
export function currentSessionFrame(): (s: AssistantState) => SessionFrame | null {
  let kept: AssistantSession | null = null;
  return (s) => {
    const now = currentSession(s);
    if (now === null || kept === null || !sameFrame(kept, now)) kept = now;
    return kept;
  };
}

const NO_MESSAGES: ChatMessage[] = [];

/** The current session's messages (the same empty list when there is no session). */
export function currentMessages(s: AssistantState): ChatMessage[] {
  return currentSession(s)?.messages ?? NO_MESSAGES;
}

/** Applies a change to one session; a session that has gone is left alone. */
export function patchSession(id: string, change: (session: AssistantSession) => AssistantSession): void {
  const { sessions } = getAssistant();
  if (!sessions.some((x) => x.id === id)) return;
  setAssistant({ sessions: sessions.map((x) => (x.id === id ? change(x) : x)) });
}

/** The text of a failure as the page shows it: without a leading "Error: ". */
export function failureText(err: unknown): string {
  const text = err instanceof Error ? err.message : String(err);
  return text.startsWith('Error: ') ? text.slice('Error: '.length) : text;
}

// ---- Pure helpers ----

export function modelDisplayName(agent: AgentId, agents: AgentInfo[] | null, choice: ModelChoice): string | null {
  const detected = agents?.find((a) => a.id === agent) ?? null;
  const model = choice.model ?? detected?.defaultModel ?? null;
  if (model === null) return null;
  return detected?.models.find((m) => m.id === model)?.name ?? model;
}

const MODEL_NAME = /^[A-Za-z0-9@._:/[\]-]{1,100}$/;

export function isValidModelName(text: string): boolean {
  return MODEL_NAME.test(text) && !text.startsWith('-');
}

export interface TabContext {
  connection: ConnectionRef;
  database: string;
  table: string | null;
}

export function activeTabContext(): TabContext | null {
  const tab = activeTab(tabsStore.getState());
  if (!tab) return null;
  return {
    connection: { id: tab.connection.id, name: tab.connection.name, summary: tab.connection.summary },
    database: tab.database,
    table: tab.kind === 'table' ? `${tab.schema}.${tab.table}` : null,
  };
}

/** The model and effort of a choice as a conversation records them: joined by "|", an absent value as nothing. */
export function runsWithText(choice: ModelChoice): string {
  return `${choice.model ?? ''}|${choice.effort ?? ''}`;
}

// ---- Settings and the panel ----

export async function detect(): Promise<void> {
  setAssistant({ detecting: true });
  let agents: AgentInfo[];
  try {
    const answer = await ipcClient.assistantDetect();
    agents = Array.isArray(answer) ? answer : [];
  } catch {
    agents = [];
  }
  const found = agents.filter((a) => a.path !== null);
  const { agent } = getAssistant();
  const patch: Partial<AssistantState> = { agents, detecting: false };
  if (found.length > 0 && !found.some((a) => a.id === agent)) patch.agent = found[0].id;
  setAssistant(patch);
}

export function openPanel(view?: 'chat' | 'setup'): void {
  const s = getAssistant();
  const panel = view ?? (s.enabled ? 'chat' : 'setup');
  if (panel === 'chat' && currentSession(s) === null) {
    const context = activeTabContext();
    if (context) startSession(context);
  }
  setAssistant({ panel });
  const now = getAssistant();
  if (now.agents === null && !now.detecting) void detect();
}

export function closePanel(): void {
  setAssistant({ panel: null });
}

export function togglePanel(): void {
  if (getAssistant().panel !== null) closePanel();
  else openPanel();
}

export function setAgent(agent: AgentId): void {
  setAssistant({ agent });
}

export function setShare(key: 'indexes' | 'values', value: boolean): void {
  setAssistant({ share: { ...getAssistant().share, [key]: value } });
}

export function setAccess(ids: string[], allowed: boolean): void {
  const access = { ...getAssistant().access };
  for (const id of ids) access[id] = allowed;
  setAssistant({ access });
}

export function setModel(agent: AgentId, model: string | null): void {
  const s = getAssistant();
  const choice = s.modelChoice[agent];
  const detected = s.agents?.find((a) => a.id === agent);
  const efforts = model === null ? [] : (detected?.models.find((m) => m.id === model)?.efforts ?? []);
  const effort = choice.effort !== null && efforts.length > 0 && !efforts.includes(choice.effort) ? null : choice.effort;
  setAssistant({ modelChoice: { ...s.modelChoice, [agent]: { model, effort } } });
}

export function setEffort(agent: AgentId, effort: string | null): void {
  const s = getAssistant();
  setAssistant({ modelChoice: { ...s.modelChoice, [agent]: { ...s.modelChoice[agent], effort } } });
}

export function setPanelWidth(px: number): void {
  setAssistant({ panelWidth: px });
}

// ---- Sessions ----

export function newSessionRecord(agent: AgentId, context: TabContext): AssistantSession {
  return {
    id: crypto.randomUUID(),
    agent,
    connectionId: context.connection.id,
    connectionName: context.connection.name,
    database: context.database,
    table: context.table,
    title: 'New session',
    createdAt: Date.now(),
    messages: [],
    agentSessionId: null,
    appSessionId: null,
    cliSessionId: null,
    runsWith: null,
    running: false,
    waiting: false,
    turnStartedAt: null,
    applied: {},
  };
}

/** Puts a fresh session on the context first in the list and makes it current. */
export function startSession(context: TabContext | null): void {
  if (!context) return;
  const s = getAssistant();
  const session = newSessionRecord(s.agent, context);
  setAssistant({ sessions: [session, ...s.sessions].slice(0, SESSION_LIMIT), currentId: session.id, draft: '', context: [] });
}

export function selectSession(id: string): void {
  setAssistant({ currentId: id, draft: '', context: [] });
}

export function setDraft(text: string): void {
  setAssistant({ draft: text });
}

export function addContext(item: Omit<ContextItem, 'id'>): void {
  const { context } = getAssistant();
  if (context.some((c) => c.label === item.label)) return;
  setAssistant({ context: [...context, { ...item, id: crypto.randomUUID() }] });
}

export function removeContext(id: string): void {
  setAssistant({ context: getAssistant().context.filter((c) => c.id !== id) });
}

export function markApplied(cardId: string, applied: AppliedProposal): void {
  const id = getAssistant().currentId;
  if (id) patchSession(id, (x) => ({ ...x, applied: { ...x.applied, [cardId]: applied } }));
}

export function unmarkApplied(cardId: string): void {
  const id = getAssistant().currentId;
  if (!id) return;
  patchSession(id, (x) => {
    const applied = { ...x.applied };
    delete applied[cardId];
    return { ...x, applied };
  });
}

export function requestFlash(tabId: string): void {
  setAssistant({ flash: { tabId, field: 'filter', at: Date.now() } });
}
