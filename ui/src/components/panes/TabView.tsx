import type { Tab } from '../../stores/connections/tabsStore';
import { tabTitle } from '../../lib/tabTitle';
import { TabIcon } from './TabIcon';

/**
 * The view of one open tab. Table, console, diagram and activity views plug in
 * here with their own work; until then the tab shows what it is.
 */
export function TabView({ tab }: { tab: Tab }) {
  return (
    <div className="tab-view-placeholder" data-tab-kind={tab.kind}>
      <TabIcon tab={tab} size={18} />
      <span>{tabTitle(tab)}</span>
      {tab.kind === 'table' && (tab.error ?? tab.infoError) ? <span className="text-danger">{tab.error ?? tab.infoError}</span> : null}
    </div>
  );
}
