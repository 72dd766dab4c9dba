import type { Tab } from '../../stores/tabs/tabsStore';
import { tabTitle } from '../../lib/tabTitle';
import { ConsoleView } from '../console/ConsoleView';
import { DiagramTabView } from '../diagram/DiagramTabView';
import { ServerActivityView } from '../activity/ServerActivityView';
import { TableTabView } from '../table/TableTabView';
import { usePane } from './PaneContext';
import { TabIcon } from './TabIcon';

/**
 * The view of one open tab.
 */
export function TabView({ tab }: { tab: Tab }) {
  const { active, shown } = usePane();
  if (tab.kind === 'console') return <ConsoleView tab={tab} />;
  if (tab.kind === 'table') return <TableTabView tab={tab} active={active} />;
  if (tab.kind === 'diagram') return <DiagramTabView tab={tab} active={active} />;
  if (tab.kind === 'activity') return <ServerActivityView tab={tab} shown={shown} />;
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
