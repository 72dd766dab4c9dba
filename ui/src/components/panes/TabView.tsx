import type { Tab } from '../../stores/tabs/tabsStore';
import { tabTitle } from '../../lib/tabTitle';
import { ConsoleView } from '../console/ConsoleView';
import { TableTabView } from '../table/TableTabView';
import { usePane } from './PaneContext';
import { TabIcon } from './TabIcon';

/**
 * The view of one open tab. Diagram and activity views plug in here with their
 * own work; until then those tabs show what they are.
 */
export function TabView({ tab }: { tab: Tab }) {
  const { active } = usePane();
  if (tab.kind === 'console') return <ConsoleView tab={tab} />;
  if (tab.kind === 'table') return <TableTabView tab={tab} active={active} />;
  return <PlaceholderView tab={tab} />;
}

function PlaceholderView({ tab }: { tab: Tab }) {
  return (
    <div className="tab-view-placeholder" data-tab-kind={tab.kind}>
      <TabIcon tab={tab} size={18} />
      <span>{tabTitle(tab)}</span>
    </div>
  );
}
