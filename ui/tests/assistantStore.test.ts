import { beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { send, stop, answerApproval, newSession } from '../src/stores/assistant/assistantChat';
import { flushPendingText, resetAssistantEvents } from '../src/stores/assistant/assistantEvents';
import {
  acceptInline,
  askInline,
  closeInline,
  generateInline,
  installInlineCleanup,
  setInlinePrompt,
} from '../src/stores/assistant/assistantInline';
import { installPolicySync, storedProfilesStore, syncAssistantPolicy } from '../src/stores/assistant/assistantSharing';
import {
  assistantStore,
  currentSession,
  currentSessionFrame,
  initialAssistantState,
  setAccess,
  setDraft,
  setEffort,
  setShare,
  startSession,
  type AgentMessage,
  type AssistantSession,
} from '../src/stores/assistant/assistantStore';
import { consoleOf, consolesStore } from '../src/stores/consoles/consolesStore';
import { profilesStore } from '../src/stores/connections/profilesStore';
import { closeTab, openConsole, tabsStore } from '../src/stores/tabs/tabsStore';
import type { ConnectionProfile, ConnectionProfileSummary } from '../src/lib/types';
import { fakeBridge } from './fakeBridge';
import { connA, connB, flush, liveSession, resetStores } from './helpers';

function stored(id: string, host: string, tunnel = false): ConnectionProfile {
  return {
    id,
    name: id,
    color: null,
    source: { kind: 'manual', host, port: 5432 },
    database: 'app',
    username: 'ann',
    hasPassword: false,
    tls: { sslMode: 'prefer', caFile: null, certFile: null, keyFile: null },
    sshTunnel: tunnel
      ? {
          enabled: true,
          host: 'bastion',
          port: 22,
          username: 'ann',
          authMethod: 'agent',
          privateKeyPath: null,
          privateKeyHasPassphrase: false,
        }
      : null,
    advanced: {} as ConnectionProfile['advanced'],
    createdAt: '',
    updatedAt: '',
  };
}

const summary = (id: string, text: string): ConnectionProfileSummary => ({
  id,
  name: id,
  color: null,
  summary: text,
  database: 'app',
  readOnly: false,
});

const live = liveSession;

const session = () => currentSession(assistantStore.getState()) as AssistantSession;
const lastAgent = () => session().messages[session().messages.length - 1] as AgentMessage;
const calls = (command: string) => fakeBridge().calls.filter((c) => c.command === command);

let started = 0;

beforeEach(() => {
  resetStores();
  resetAssistantEvents();
  consolesStore.setState({ consoles: {} });
  assistantStore.setState({ ...initialAssistantState(), enabled: true }, true);
  storedProfilesStore.setState({ profiles: { A: stored('A', 'localhost'), B: stored('B', 'db.example.com') } });
  profilesStore.setState({
    profiles: [summary('A', 'ann@localhost:5432/app'), summary('B', 'db.example.com')],
    sessions: { A: live('A', 'S1') },
  });
  started = 0;
  fakeBridge().on('assistant_start', () => ({ agentSessionId: `conv-${++started}` }));
  startSession({ connection: connA, database: 'app', table: 'public.orders' });
});

async function sendText(text: string): Promise<void> {
  setDraft(text);
  await send();
}

describe('a chat turn', () => {
  it('streams text, steps and approvals into the last agent message and ends the turn', async () => {
    await sendText('How many orders per day?');
    expect(calls('assistant_start')[0].args.input).toMatchObject({
      agent: 'claude',
      purpose: 'chat',
      connectionId: 'A',
      sessionId: 'S1',
      table: 'public.orders',
    });
    expect(calls('assistant_send')[0].args).toEqual({ agentSessionId: 'conv-1', text: 'How many orders per day?' });
    expect(session().running).toBe(true);
    const bridge = fakeBridge();
    const step = {
      agentSessionId: 'conv-1',
      stepId: 's1',
      tool: 'query',
      state: 'run',
      label: 'Reading rows',
      meta: '',
      call: 'query({})',
      out: '',
    };
    bridge.emit('assistant-event', { type: 'cli-session', agentSessionId: 'conv-1', cliSessionId: 'cli-7' });
    bridge.emit('assistant-event', { type: 'text', agentSessionId: 'conv-1', blockId: 'b1', text: 'Coun', done: false });
    bridge.emit('assistant-event', { type: 'text', agentSessionId: 'conv-1', blockId: 'b1', text: 'Counting', done: false });
    // text waits for its batch; the latest text of a block is what shows
    expect(lastAgent().parts).toEqual([]);
    flushPendingText();
    bridge.emit('assistant-step', step);
    bridge.emit('assistant-step', { ...step, state: 'ok', meta: '3 rows' });
    bridge.emit('assistant-step', { ...step, stepId: 's2' });
    bridge.emit('assistant-approval', {
      agentSessionId: 'conv-1',
      requestId: 'r1',
      tool: 'query',
      database: 'app',
      table: null,
      limit: 50,
      provider: 'Anthropic',
    });
    expect(session().cliSessionId).toBe('cli-7');
    expect(session().waiting).toBe(true);
    expect(lastAgent().parts.map((p) => p.kind)).toEqual(['text', 'steps', 'approval']);
    expect(lastAgent().parts[0]).toEqual({ kind: 'text', blockId: 'b1', text: 'Counting', done: false });
    const steps = lastAgent().parts[1];
    expect(steps.kind === 'steps' && steps.steps.map((s) => [s.stepId, s.state, s.meta])).toEqual([
      ['s1', 'ok', '3 rows'],
      ['s2', 'run', ''],
    ]);

    bridge.emit('assistant-approval-closed', { requestId: 'r1' });
    expect(lastAgent().parts.some((p) => p.kind === 'approval')).toBe(false);
    expect(session().waiting).toBe(false);

    bridge.emit('assistant-event', { type: 'turn-end', agentSessionId: 'conv-1', error: null, stopped: true });
    expect(session().running).toBe(false);
    expect(lastAgent()).toMatchObject({ done: true, stopped: true });
    // the step still running went with the stop; the finished one stays
    const after = lastAgent().parts.find((p) => p.kind === 'steps');
    expect(after?.kind === 'steps' && after.steps.map((s) => s.stepId)).toEqual(['s1']);
  });

  it('keeps the session frame while only the transcript streams, and renews it for any other change', async () => {
    const frame = currentSessionFrame();
    const at = () => frame(assistantStore.getState());
    const before = at();
    await sendText('Explain');
    const sent = at();
    // sending marks the session running: a change of the frame itself
    expect(sent).not.toBe(before);
    expect(sent?.running).toBe(true);
    const bridge = fakeBridge();
    for (const text of ['One', 'One two', 'One two three']) {
      bridge.emit('assistant-event', { type: 'text', agentSessionId: 'conv-1', blockId: 'b1', text, done: false });
      flushPendingText();
      expect(at()).toBe(sent);
    }
    expect(lastAgent().parts).toEqual([{ kind: 'text', blockId: 'b1', text: 'One two three', done: false }]);
    bridge.emit('assistant-event', { type: 'cli-session', agentSessionId: 'conv-1', cliSessionId: 'cli-9' });
    expect(at()).not.toBe(sent);
    expect(at()?.cliSessionId).toBe('cli-9');
    bridge.emit('assistant-event', { type: 'turn-end', agentSessionId: 'conv-1', error: null, stopped: false });
    expect(at()?.running).toBe(false);
    // another session made current, then none
    const first = session().id;
    newSession();
    expect(session().id).not.toBe(first);
    expect(at()?.id).toBe(session().id);
    assistantStore.setState({ currentId: null });
    expect(at()).toBeNull();
  });

  it('drops events of a conversation it closed or never opened', async () => {
    await sendText('first');
    const before = assistantStore.getState().sessions;
    fakeBridge().emit('assistant-event', { type: 'text', agentSessionId: 'someone-else', blockId: 'b', text: 'x', done: true });
    flushPendingText();
    expect(assistantStore.getState().sessions).toBe(before);

    // switching the agent closes the conversation; its late text changes nothing
    assistantStore.setState({ agent: 'codex' });
    fakeBridge().emit('assistant-event', { type: 'turn-end', agentSessionId: 'conv-1', error: null, stopped: false });
    await sendText('second');
    expect(calls('assistant_close').map((c) => c.args.agentSessionId)).toEqual(['conv-1']);
    const text = calls('assistant_send')[1].args.text as string;
    expect(text.startsWith('Earlier in this conversation, with another assistant:\nUser: first\n\n---\nsecond')).toBe(true);
    const sessions = assistantStore.getState().sessions;
    fakeBridge().emit('assistant-event', { type: 'text', agentSessionId: 'conv-1', blockId: 'late', text: 'late', done: true });
    flushPendingText();
    expect(assistantStore.getState().sessions).toBe(sessions);
  });

  it('reuses the conversation until the effort changes, then resumes the agent session', async () => {
    await sendText('one');
    fakeBridge().emit('assistant-event', { type: 'cli-session', agentSessionId: 'conv-1', cliSessionId: 'cli-1' });
    fakeBridge().emit('assistant-event', { type: 'turn-end', agentSessionId: 'conv-1', error: null, stopped: false });
    await sendText('two');
    expect(calls('assistant_start')).toHaveLength(1);
    fakeBridge().emit('assistant-event', { type: 'turn-end', agentSessionId: 'conv-1', error: null, stopped: false });
    setEffort('claude', 'high');
    await sendText('three');
    expect(calls('assistant_start')).toHaveLength(2);
    expect(calls('assistant_start')[1].args.input).toMatchObject({ resumeId: 'cli-1', effort: 'high' });
    expect(session().title).toBe('one');
  });

  it.each([
    [
      'not connected',
      () => profilesStore.setState({ sessions: {} }),
      'prod is not connected. Connect it in the Explorer, then send again.',
    ],
    ['not shared', () => setAccess(['A'], false), 'prod is not shared with the Assistant. Allow it in Assistant settings.'],
    [
      'refused by the backend',
      () =>
        fakeBridge().on('assistant_send', () => {
          throw 'Error: The agent is busy.';
        }),
      'The agent is busy.',
    ],
  ])('shows why a send failed: %s', async (_name, arrange, error) => {
    arrange();
    await sendText('hello');
    expect(lastAgent()).toMatchObject({ error, done: true });
    expect(session().running).toBe(false);
  });

  it('marks a turn stopped when the backend does not end it in time', async () => {
    vi.useFakeTimers();
    try {
      await sendText('hang');
      stop();
      expect(calls('assistant_stop')[0].args).toEqual({ agentSessionId: 'conv-1' });
      expect(session().running).toBe(true);
      vi.advanceTimersByTime(1500);
      expect(session().running).toBe(false);
      expect(lastAgent()).toMatchObject({ stopped: true, done: true });
    } finally {
      vi.useRealTimers();
    }
  });

  it('remembers "always" for the connection and answers the backend', async () => {
    await sendText('read');
    fakeBridge().emit('assistant-approval', {
      agentSessionId: 'conv-1',
      requestId: 'r9',
      tool: 'query',
      database: 'app',
      table: null,
      limit: 5,
      provider: 'Anthropic',
    });
    answerApproval('r9', 'always');
    expect(assistantStore.getState().valuesConnections).toEqual(['A']);
    expect(calls('assistant_answer')[0].args).toEqual({ requestId: 'r9', choice: 'always' });
    expect(session().waiting).toBe(false);
  });

  it('starts a new session on the active tab only when its connection is shared', () => {
    profilesStore.setState({ sessions: { A: live('A', 'S1'), B: live('B', 'S2') } });
    openConsole(connB, 'sales');
    newSession();
    expect(session()).toMatchObject({ connectionId: 'A', database: 'app' });
    setAccess(['B'], true);
    newSession();
    expect(session()).toMatchObject({ connectionId: 'B', database: 'sales', table: null });
  });
});

describe('inline asks', () => {
  it('rewrites a console script: the request, the proposal under review, and accept', async () => {
    const tabId = openConsole(connA, 'app');
    consolesStore.setState({ consoles: { [tabId]: { ...consoleOf(consolesStore.getState(), tabId), script: 'select 1;\n' } } });
    askInline();
    setInlinePrompt(tabId, 'add a second column');
    await generateInline(tabId);
    expect(calls('assistant_send')[0].args.text).toBe(
      'This SQL runs against the "app" database:\n```sql\nselect 1;\n\n```\nChange it so that: add a second column\nAnswer with one ```sql block holding the complete updated SQL.',
    );
    fakeBridge().emit('assistant-step', {
      agentSessionId: 'conv-1',
      stepId: 's',
      tool: 'explain',
      state: 'run',
      label: 'Explaining',
      meta: '',
      call: '',
      out: '',
    });
    expect(assistantStore.getState().inline[tabId].step).toBe('Explaining');
    fakeBridge().emit('assistant-event', {
      type: 'text',
      agentSessionId: 'conv-1',
      blockId: 'b',
      text: 'Here:\n```sql\nselect 1, 2;   \n```\n',
      done: true,
    });
    fakeBridge().emit('assistant-event', { type: 'turn-end', agentSessionId: 'conv-1', error: null, stopped: false });
    expect(assistantStore.getState().inline[tabId]).toMatchObject({ state: 'review', proposal: 'select 1, 2;\n', step: null });
    expect(calls('assistant_close').map((c) => c.args.agentSessionId)).toEqual(['conv-1']);
    acceptInline(tabId);
    expect(assistantStore.getState().inline[tabId]).toBeUndefined();
    expect(consoleOf(consolesStore.getState(), tabId).script).toBe('select 1, 2;\n');
    expect(calls('run_sql')).toHaveLength(0);
  });

  it('reports an answer without a block, and drops events once the ask is closed', async () => {
    const stopCleanup = installInlineCleanup();
    onTestFinished(stopCleanup);
    const tabId = openConsole(connA, 'app');
    askInline();
    setInlinePrompt(tabId, 'x');
    await generateInline(tabId);
    fakeBridge().emit('assistant-event', { type: 'turn-end', agentSessionId: 'conv-1', error: null, stopped: false });
    expect(assistantStore.getState().inline[tabId]).toMatchObject({ state: 'error', error: 'The answer had no SQL in it.' });
    closeInline(tabId);
    askInline();
    setInlinePrompt(tabId, 'y');
    await generateInline(tabId);
    closeTab(tabId);
    await flush();
    expect(assistantStore.getState().inline[tabId]).toBeUndefined();
    expect(calls('assistant_close').map((c) => c.args.agentSessionId)).toContain('conv-2');
    fakeBridge().emit('assistant-event', { type: 'text', agentSessionId: 'conv-2', blockId: 'b', text: 'late', done: true });
    flushPendingText();
    expect(assistantStore.getState().inline[tabId]).toBeUndefined();
  });
});

describe('the sharing policy', () => {
  it('sends what the settings and stored profiles allow, and again on every change', async () => {
    storedProfilesStore.setState({
      profiles: { A: stored('A', 'localhost'), B: stored('B', 'db.example.com'), C: stored('C', 'localhost', true) },
    });
    profilesStore.setState({ profiles: [summary('A', 'localhost'), summary('B', 'db.example.com'), summary('C', 'localhost')] });
    fakeBridge().on('get_connection_profile', (args) => storedProfilesStore.getState().profiles[args.id as string]);
    await syncAssistantPolicy();
    const policies = () => calls('assistant_set_policy').map((c) => c.args.policy);
    // a tunnelled connection to "localhost" is a remote database
    expect(policies()[0]).toEqual({ indexes: true, values: false, valuesConnections: [], allowedConnections: ['A'] });
    const stopSync = installPolicySync();
    try {
      setShare('values', true);
      setAccess(['B'], true);
      await flush();
      expect(policies().at(-1)).toEqual({ indexes: true, values: true, valuesConnections: [], allowedConnections: ['A', 'B'] });
      setAccess(['A'], false);
      await flush();
      expect(policies().at(-1)).toMatchObject({ allowedConnections: ['B'] });
    } finally {
      stopSync();
    }
  });
});

describe('starting asks', () => {
  it('opens the setup view instead while the Assistant is not set up', () => {
    assistantStore.setState({ enabled: false });
    openConsole(connA, 'app');
    askInline();
    expect(assistantStore.getState()).toMatchObject({ panel: 'setup', inline: {} });
    expect(tabsStore.getState().tabs).toHaveLength(1);
  });
});
