// The Assistant's settings and chat sessions. The frame reads whether it is enabled,
// which agent and model it uses, whether its panel is open and what the current
// session is doing; the conversation flow grows with the Assistant.

import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import type { AgentInfo } from '../../lib/types';
import { persistOptions } from '../persistence';

export type AgentId = 'claude' | 'codex';
export interface ModelChoice {
  model: string | null;
  effort: string | null;
}

export interface AssistantSessionSummary {
  id: string;
  agent: AgentId;
  running: boolean;
  waiting: boolean;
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
  sessions: AssistantSessionSummary[];
  currentId: string | null;
}

export const AGENT_NAMES: Record<AgentId, string> = { claude: 'Claude Code', codex: 'Codex' };

const persisted = ['enabled', 'agent', 'share', 'access', 'valuesConnections', 'modelChoice', 'panelWidth'] as const;

export const assistantStore = create<AssistantState>()(
  persist(
    () => ({
      enabled: false,
      agent: 'claude' as AgentId,
      share: { indexes: true, values: false },
      access: {},
      valuesConnections: [],
      modelChoice: { claude: { model: null, effort: null }, codex: { model: null, effort: null } },
      panelWidth: 380,
      panel: null,
      agents: null,
      detecting: false,
      sessions: [],
      currentId: null,
    }),
    persistOptions<AssistantState, (typeof persisted)[number]>('pelmora-assistant', 1, persisted),
  ),
);

/** Opens the panel: the chat view once the Assistant is set up, else its setup view. */
export function openPanel(view?: 'chat' | 'setup'): void {
  const s = assistantStore.getState();
  assistantStore.setState({ panel: view ?? (s.enabled ? 'chat' : 'setup') });
}

export function closePanel(): void {
  assistantStore.setState({ panel: null });
}

export function togglePanel(): void {
  if (assistantStore.getState().panel !== null) closePanel();
  else openPanel();
}

/** Starts an inline ask on the active tab (the inline flow arrives with the Assistant). */
export function askInline(): void {}

export function currentSession(s: AssistantState): AssistantSessionSummary | null {
  return s.sessions.find((x) => x.id === s.currentId) ?? null;
}

export function modelDisplayName(agent: AgentId, agents: AgentInfo[] | null, choice: ModelChoice): string | null {
  const detected = agents?.find((a) => a.id === agent) ?? null;
  const model = choice.model ?? detected?.defaultModel ?? null;
  if (model === null) return null;
  return detected?.models.find((m) => m.id === model)?.name ?? model;
}
