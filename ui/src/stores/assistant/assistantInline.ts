// Inline asks: the user describes a change to a table tab's WHERE condition or to a
// console's SQL, the agent answers with one block, and the user accepts or rejects it.

import { profilesStore } from '../connections/profilesStore';
import { consoleOf, consolesStore, consoleTemplate, setScript } from '../consoles/consolesStore';
import { ipcClient } from '../ipc/ipcClient';
import { uiStore } from '../layout/uiStore';
import { activeTab, applyWhere, runQuery, tabsStore, type Tab } from '../tabs/tabsStore';
import { closeConversation, listenAssistantEvents, routeConversation } from './assistantEvents';
import { sharedWithAssistant } from './assistantSharing';
import {
  currentSession,
  failureText,
  getAssistant,
  openPanel,
  requestFlash,
  setAssistant,
  startSession,
  type InlineAsk,
} from './assistantStore';

const findTab = (tabId: string): Tab | null => tabsStore.getState().tabs.find((t) => t.id === tabId) ?? null;
const tableName = (tab: Tab): string | null => (tab.kind === 'table' ? `${tab.schema}.${tab.table}` : null);

function putAsk(ask: InlineAsk): void {
  setAssistant({ inline: { ...getAssistant().inline, [ask.tabId]: ask } });
}

function patchAsk(tabId: string, patch: Partial<InlineAsk>): InlineAsk | null {
  const ask = getAssistant().inline[tabId];
  if (!ask) return null;
  const next = { ...ask, ...patch };
  putAsk(next);
  return next;
}

/** The kind of ask a tab takes: the SQL of a console or of a table's SQL view, else a table's condition. */
export function inlineKindOf(tab: Tab): InlineAsk['kind'] | null {
  if (tab.kind === 'console') return 'script';
  if (tab.kind !== 'table') return null;
  return (uiStore.getState().mainTabs[tab.id] ?? 'data') === 'sql' ? 'script' : 'filter';
}

/** Starts an ask on a tab (default: the active one); a tab keeps the ask it has. */
export function askInline(tabId?: string): void {
  if (!getAssistant().enabled) {
    openPanel('setup');
    return;
  }
  const tab = tabId === undefined ? activeTab(tabsStore.getState()) : findTab(tabId);
  if (!tab) return;
  const kind = inlineKindOf(tab);
  if (!kind || getAssistant().inline[tab.id]) return;
  putAsk({
    tabId: tab.id,
    kind,
    state: 'ask',
    prompt: '',
    original: '',
    proposal: null,
    table: tableName(tab),
    step: null,
    approval: null,
    error: null,
    agentSessionId: null,
    text: '',
  });
}

export function setInlinePrompt(tabId: string, text: string): void {
  patchAsk(tabId, { prompt: text });
}

function scriptOf(tab: Tab): string {
  return consoleOf(consolesStore.getState(), tab.id).script ?? consoleTemplate(tab);
}

/** What the agent is asked: the current condition or SQL, the change in words, and the block to answer with. */
export function inlineRequest(ask: InlineAsk, tab: Tab, original: string): string {
  const request = ask.prompt.trim();
  if (ask.kind === 'filter') {
    const table = tableName(tab) ?? '';
    return [
      `The WHERE field of the table ${table} holds:`,
      original.trim() === '' ? '(empty: every row)' : original.trim(),
      `Write the complete new condition (no WHERE keyword) so that: ${request}`,
      `Answer with one \`\`\`where ${table} block.`,
    ].join('\n');
  }
  return [
    `This SQL runs against the "${tab.database}" database:`,
    '```sql',
    original,
    '```',
    `Change it so that: ${request}`,
    'Answer with one ```sql block holding the complete updated SQL.',
  ].join('\n');
}

export async function generateInline(tabId: string): Promise<void> {
  const ask = getAssistant().inline[tabId];
  const tab = findTab(tabId);
  if (!ask || !tab || ask.prompt.trim() === '' || ask.state === 'working') return;
  const live = profilesStore.getState().sessions[tab.connection.id];
  if (!live) return;
  if (!sharedWithAssistant(tab.connection.id)) {
    patchAsk(tabId, { state: 'error', error: `${tab.connection.name} is not shared with the Assistant. Allow it in Assistant settings.` });
    return;
  }
  const original = ask.kind === 'filter' ? (tab.kind === 'table' ? tab.whereText : '') : scriptOf(tab);
  patchAsk(tabId, { state: 'working', original, step: null, error: null, text: '', proposal: null, approval: null });
  const s = getAssistant();
  const choice = s.modelChoice[s.agent];
  try {
    await listenAssistantEvents();
    const answer = await ipcClient.assistantStart({
      agent: s.agent,
      purpose: 'inline',
      connectionId: tab.connection.id,
      connectionName: tab.connection.name,
      sessionId: live.sessionId,
      database: tab.database,
      table: tableName(tab),
      serverVersion: live.serverVersion,
      resumeId: null,
      model: choice.model,
      effort: choice.effort,
    });
    // The ask may have closed while the conversation started.
    if (getAssistant().inline[tabId]?.state !== 'working') {
      closeConversation(answer.agentSessionId);
      return;
    }
    routeConversation(answer.agentSessionId, { type: 'inline', tabId });
    patchAsk(tabId, { agentSessionId: answer.agentSessionId });
    await ipcClient.assistantSend(answer.agentSessionId, inlineRequest(ask, tab, original));
  } catch (err) {
    const now = getAssistant().inline[tabId];
    if (now?.state !== 'working') return;
    closeConversation(now.agentSessionId);
    patchAsk(tabId, { state: 'error', error: failureText(err), agentSessionId: null, step: null, approval: null });
  }
}

export function closeInline(tabId: string): void {
  const s = getAssistant();
  const ask = s.inline[tabId];
  if (!ask) return;
  closeConversation(ask.agentSessionId);
  const inline = { ...s.inline };
  delete inline[tabId];
  setAssistant({ inline });
}

export function acceptInline(tabId: string): void {
  const ask = getAssistant().inline[tabId];
  const tab = findTab(tabId);
  if (!ask || ask.proposal === null || !tab) return;
  closeInline(tabId);
  if (ask.kind === 'script') {
    setScript(tabId, ask.proposal);
    return;
  }
  if (tab.kind !== 'table') return;
  applyWhere(tabId, ask.proposal);
  requestFlash(tabId);
  const live = profilesStore.getState().sessions[tab.connection.id];
  if (live) void runQuery(live.sessionId, tabId);
}

export function continueInline(tabId: string): void {
  const ask = getAssistant().inline[tabId];
  const tab = findTab(tabId);
  if (!ask || !tab) return;
  closeInline(tabId);
  const session = currentSession(getAssistant());
  if (!session || session.connectionId !== tab.connection.id || session.database !== tab.database) {
    startSession({ connection: tab.connection, database: tab.database, table: tableName(tab) });
  }
  const request = ask.prompt.trim();
  const name = tab.kind === 'table' ? tab.table : tab.database;
  openPanel('chat');
  setAssistant({ draft: ask.kind === 'filter' ? `Refine the WHERE condition on ${name}: ${request}` : `Change the SQL: ${request}` });
}

/** Closes the asks of tabs that have gone; answers the function that stops watching. */
export function installInlineCleanup(): () => void {
  return tabsStore.subscribe((now, before) => {
    if (now.tabs === before.tabs) return;
    const open = new Set(now.tabs.map((t) => t.id));
    for (const tabId of Object.keys(getAssistant().inline)) if (!open.has(tabId)) closeInline(tabId);
  });
}
