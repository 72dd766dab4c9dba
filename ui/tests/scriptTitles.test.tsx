import { act, render } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { PaneHeader } from '../src/components/panes/PaneHeader';
import { TabButton } from '../src/components/tabs/TabButton';
import { TooltipProvider } from '../src/components/ui/Tooltip';
import { openConsole, tabsStore, type Tab } from '../src/stores/tabs/tabsStore';
import { consolesStore, consoleTemplate, setScript } from '../src/stores/consoles/consolesStore';
import { savedScriptsStore } from '../src/stores/scripts/savedScriptsStore';
import { connA, resetStores } from './helpers';

beforeEach(() => {
  resetStores();
  consolesStore.setState({ consoles: {} });
  savedScriptsStore.setState({ files: {} });
});

function renderTitles(tab: Tab) {
  return render(
    <TooltipProvider>
      <TabButton tab={tab} current bare={false} pane={null} paneFocused={false} />
      <PaneHeader pane={0} tab={tab} focused maximized={false} />
    </TooltipProvider>,
  );
}

const tabText = () => document.querySelector('.tab-text')?.textContent;
const paneTitle = () => document.querySelector('.pane-title')?.textContent;
const dot = () => document.querySelector('.tab [aria-label="Unsaved changes"]');

describe('titles of consoles bound to saved scripts', () => {
  it('name the file in the tab and the pane, and show the dot only while the text differs from it', () => {
    const id = openConsole(connA, 'app');
    const tab = tabsStore.getState().tabs[0];
    renderTitles(tab);
    expect([tabText(), paneTitle(), dot()]).toEqual(['app console', 'app console', null]);

    act(() => {
      setScript(id, 'select 1;');
      savedScriptsStore.setState({
        files: { [id]: { path: '/home/ann/pelmora-scripts/report.sql', name: 'report.sql', savedContent: 'select 1;' } },
      });
    });
    expect([tabText(), paneTitle(), dot()]).toEqual(['report.sql', 'report.sql', null]);
    expect(document.querySelector('.tab')?.getAttribute('title')?.split('\n')[0]).toBe('app console · report.sql');

    act(() => setScript(id, 'select 2;'));
    expect(dot()).not.toBeNull();
    act(() => setScript(id, 'select 1;'));
    expect(dot()).toBeNull();
  });

  it('mark a console without a file once its text differs from the template', () => {
    const id = openConsole(connA, 'app');
    const tab = tabsStore.getState().tabs[0];
    renderTitles(tab);
    act(() => setScript(id, consoleTemplate(tab)));
    expect(dot()).toBeNull();
    act(() => setScript(id, 'delete from t;'));
    expect(dot()).not.toBeNull();
    expect(tabText()).toBe('app console');
  });
});
