import { act, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { PaneContext } from '../src/components/panes/PaneContext';
import { TabView } from '../src/components/panes/TabView';
import { profilesStore } from '../src/stores/connections/profilesStore';
import { openDiagram, tabsStore } from '../src/stores/tabs/tabsStore';
import { fakeBridge } from './fakeBridge';
import { connA, flush, resetStores, sessionA } from './helpers';

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

beforeEach(() => {
  resetStores();
  profilesStore.setState({ sessions: { A: sessionA({ sessionId: 'SA' }) } });
  fakeBridge().on('schema_diagram', () => ({ tables: [{ name: 'orders', kind: 'r', rowEstimate: 5, columns: [] }], foreignKeys: [] }));
});

describe('a tab view whose code loads on first use', () => {
  it('shows the tab with a loading status until its code is there, then the view itself', async () => {
    openDiagram(connA, 'app', 'shop', null);
    const tab = tabsStore.getState().tabs[0];
    render(
      <PaneContext.Provider value={{ inPane: false, compact: false, active: true, shown: true }}>
        <TabView tab={tab} />
      </PaneContext.Provider>,
    );
    // never an empty pane: the tab's title and a status while the module loads
    const loading = screen.getByRole('status', { name: /^Loading / });
    expect(loading.textContent).toContain('shop');
    await act(async () => {
      await import('../src/components/diagram/DiagramTabView');
      await flush();
    });
    await act(flush);
    expect(screen.queryByRole('status', { name: /^Loading / })).toBeNull();
    expect(document.querySelector('[data-diagram-box="orders"]')).not.toBeNull();
  });
});
