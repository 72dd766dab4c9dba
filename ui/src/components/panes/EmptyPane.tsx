import { useStore } from 'zustand';
import { tabTitle } from '../../lib/tabTitle';
import { tabsStore } from '../../stores/tabs/tabsStore';
import { focusPane, openInPane, panesStore } from '../../stores/layout/panesStore';
import { LayoutIcon } from './LayoutIcon';
import { TabIcon } from './TabIcon';
import { useConnectionColor } from '../ui/useConnectionColor';
import type { Tab } from '../../stores/tabs/tabsStore';

export function EmptyPane({ pane, focused }: { pane: number; focused: boolean }) {
  const layout = useStore(panesStore, (s) => s.layout);
  const slots = useStore(panesStore, (s) => s.panes);
  const tabs = useStore(tabsStore, (s) => s.tabs);
  const free = tabs.filter((t) => !slots.includes(t.id)).slice(0, 5);
  return (
    <div className="empty-pane" onPointerDown={() => focusPane(pane)}>
      <span className="empty-pane-icon">
        <LayoutIcon layout={layout} size={20} />
      </span>
      <p className="empty-pane-title">Nothing in pane {pane + 1} yet</p>
      <p className="empty-pane-text">
        {focused ? 'Click a tab above and it opens here, or drag one in.' : 'Drag a tab here, or click this pane and then a tab.'}
      </p>
      {free.length > 0 ? (
        <div className="empty-pane-list">
          <div className="menu-heading">Open here</div>
          {free.map((t) => (
            <PaneTabRow key={t.id} tab={t} onClick={() => openInPane(t.id, pane)} />
          ))}
        </div>
      ) : null}
    </div>
  );
}

function PaneTabRow({ tab, onClick }: { tab: Tab; onClick: () => void }) {
  const color = useConnectionColor(tab.connection.id);
  return (
    <button type="button" className="pane-tab-row" onClick={onClick}>
      <span className="status-dot" style={{ background: color }} />
      <TabIcon tab={tab} />
      <span className="pane-tab-row-title">{tabTitle(tab)}</span>
      <span className="pane-tab-row-conn">{tab.connection.name}</span>
    </button>
  );
}
