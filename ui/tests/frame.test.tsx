import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { StartPage } from '../src/components/start/StartPage';
import { StatusBar } from '../src/components/status/StatusBar';
import { TopBar } from '../src/components/topbar/TopBar';
import { TooltipProvider } from '../src/components/ui/Tooltip';
import { profilesStore, type SessionRecord } from '../src/stores/connections/profilesStore';
import { activateTab, closeTab, openConsole, openDiagram, tabsStore, type TableTab } from '../src/stores/tabs/tabsStore';
import { goToConnection, lastTabOfConnection } from '../src/stores/tabs/lastTabOfConnection';
import { consolesStore, patchConsole } from '../src/stores/consoles/consolesStore';
import { uiStore } from '../src/stores/layout/uiStore';
import { fakeBridge } from './fakeBridge';
import { connA, connB, flush, resetStores, sessionA, tableInfo } from './helpers';

const session = (id: string, extra: Partial<SessionRecord> = {}): SessionRecord =>
  sessionA({ connectionId: id, sessionId: `S${id}`, serverVersion: '15.4', ...extra });

const profile = (c: { id: string; name: string; summary: string }) => ({ ...c, color: null, database: null, readOnly: false });

function statusText(): string {
  return document.querySelector('.status-bar')?.textContent ?? '';
}

function renderBars() {
  return render(
    <TooltipProvider>
      <TopBar />
      <StatusBar />
    </TooltipProvider>,
  );
}

beforeEach(() => {
  resetStores();
  consolesStore.setState({ consoles: {} });
  profilesStore.setState({ profiles: [profile(connA), profile(connB)] });
});

describe('status bar and connection switcher', () => {
  it('no tab and no session: only "No connection open"', () => {
    renderBars();
    expect(statusText()).toBe('No connection open');
    expect(screen.getByText('No connection')).toBeTruthy();
  });

  it('two sessions and no tab: "2 connected", no connection item, no Auto-commit', () => {
    profilesStore.setState({ sessions: { A: session('A'), B: session('B') } });
    renderBars();
    expect(statusText()).toBe('2 connected');
    expect(screen.getAllByText('2 connected')).toHaveLength(2);
  });

  it('a diagram tab shows its connection, Auto-commit and SQL, and no row count', () => {
    profilesStore.setState({ sessions: { A: session('A', { readOnly: true }) } });
    openDiagram(connA, 'app', 'public');
    renderBars();
    const text = statusText();
    expect(text).toContain('prod');
    expect(text).toContain('PostgreSQL 15.4');
    expect(text).toContain('Read-only');
    expect(text).toContain('Auto-commit');
    expect(text).toContain('SQL');
    expect(text).not.toContain('rows');
    expect(document.querySelector('nav[aria-label="Location"]')?.textContent).toBe('/app/public/Schema diagram');
  });

  it.each([
    ['an estimate', null, 1_200_000, '~1,200,000 rows'],
    ['an exact count', 1_199_998, 1_200_000, '1,199,998 rows'],
  ])('a table tab with %s', (_n, exactCount, estimate, text) => {
    profilesStore.setState({ sessions: { A: session('A') } });
    const info = { ...tableInfo(['id'], ['id']), rowEstimate: estimate };
    const tab: TableTab = {
      kind: 'table',
      id: 'A/app/public.t',
      connection: connA,
      database: 'app',
      schema: 'public',
      table: 't',
      relkind: 'r',
      info,
      infoError: null,
      page: null,
      whereText: '',
      orderByText: '',
      limit: 100,
      offset: 0,
      loading: false,
      error: null,
      queryMs: 12,
      exactCount,
      counting: false,
      edits: new Map(),
      inserted: [],
      deleted: [2, 5, 7],
      committing: false,
      commitError: null,
      selectedRow: null,
      runId: null,
      assistantSource: null,
      countWhere: null,
      countId: null,
    };
    tabsStore.setState({ tabs: [tab], activeTabId: tab.id });
    renderBars();
    expect(statusText()).toContain(text);
    expect(statusText()).toContain('3 uncommitted');
    expect(statusText()).not.toContain('Auto-commit');
    expect(statusText()).toContain('app.public.t');
    expect(statusText()).toContain('12 ms');
  });

  it('a console whose transaction failed shows it until it is rolled back', () => {
    profilesStore.setState({ sessions: { A: session('A') } });
    const id = openConsole(connA, 'app');
    patchConsole(id, { tx: 'failed' });
    renderBars();
    expect(statusText()).toContain('Transaction failed');
    act(() => patchConsole(id, { tx: 'idle' }));
    expect(statusText()).toContain('Auto-commit');
  });

  it('with the active tab on the second of three connections, the switcher names it', () => {
    profilesStore.setState({ sessions: { A: session('A'), B: session('B') } });
    openConsole(connA, 'app');
    openConsole(connB, 'app');
    renderBars();
    expect(document.querySelector('.conn-switcher')?.textContent).toContain('staging');
  });
});

describe('last tab of a connection', () => {
  it('returns to the last visited tab, or the last open one after it closed, or the Explorer', () => {
    const a1 = openConsole(connA, 'app');
    const a2 = openConsole(connA, 'app');
    const a3 = openConsole(connA, 'app');
    activateTab(a1);
    activateTab(a2);
    openConsole(connB, 'app');
    expect(lastTabOfConnection('A')).toBe(a2);
    goToConnection('A');
    expect(tabsStore.getState().activeTabId).toBe(a2);
    closeTab(a2);
    expect(lastTabOfConnection('A')).toBe(a3);
    uiStore.setState({ sidePanel: null });
    goToConnection('Z');
    expect(uiStore.getState().sidePanel).toBe('explorer');
  });
});

describe('consoles store', () => {
  it('drops the entries of closed tabs', () => {
    const a = openConsole(connA, 'app');
    const b = openConsole(connA, 'app');
    patchConsole(a, { script: 'select 1' });
    patchConsole(b, { script: 'select 2' });
    closeTab(a);
    expect(Object.keys(consolesStore.getState().consoles)).toEqual([b]);
  });
});

describe('start page', () => {
  it.each([
    ['keyring', 'Passwords live in the system keychain'],
    ['encrypted_file', 'Passwords are saved encrypted, never in the connection file'],
  ])('with the secrets in the %s, the note reads "%s"', async (backend, note) => {
    profilesStore.setState({ secretBackend: null });
    fakeBridge().on('secret_backend_info', () => ({ backend, warning: backend === 'keyring' ? null : 'No keychain was found.' }));
    render(<StartPage />);
    await act(flush);
    expect(document.querySelector('.start-notes')?.textContent).toContain(note);
    expect(document.querySelector('.start-notes')?.textContent).not.toContain(
      backend === 'keyring' ? 'saved encrypted' : 'system keychain',
    );
  });
});
