import { lazy, Suspense } from 'react';
import { Loader2 } from 'lucide-react';
import type { Tab } from '../../stores/tabs/tabsStore';
import { tabTitle } from '../../lib/tabTitle';
import { usePane } from './PaneContext';
import { TabIcon } from './TabIcon';

// Each kind of view loads its code the first time a tab of that kind opens; the start page needs none.
const ConsoleView = lazy(() => import('../console/ConsoleView'));
const TableTabView = lazy(() => import('../table/TableTabView').then((m) => ({ default: m.TableTabView })));
const DiagramTabView = lazy(() => import('../diagram/DiagramTabView').then((m) => ({ default: m.DiagramTabView })));
const ServerActivityView = lazy(() => import('../activity/ServerActivityView').then((m) => ({ default: m.ServerActivityView })));

/**
 * The view of one open tab.
 */
export function TabView({ tab }: { tab: Tab }) {
  return (
    <Suspense fallback={<LoadingView tab={tab} />}>
      <TabBody tab={tab} />
    </Suspense>
  );
}

function TabBody({ tab }: { tab: Tab }) {
  const { active, shown } = usePane();
  if (tab.kind === 'console') return <ConsoleView tab={tab} />;
  if (tab.kind === 'table') return <TableTabView tab={tab} active={active} />;
  if (tab.kind === 'diagram') return <DiagramTabView tab={tab} active={active} />;
  if (tab.kind === 'activity') return <ServerActivityView tab={tab} shown={shown} />;
  return <PlaceholderView tab={tab} />;
}

/** Shown while a view's code loads: the tab's icon and title with a spinner, never an empty pane. */
function LoadingView({ tab }: { tab: Tab }) {
  return (
    <div className="tab-view-placeholder" data-tab-kind={tab.kind} role="status" aria-label={`Loading ${tabTitle(tab)}`}>
      <TabIcon tab={tab} size={18} />
      <span>{tabTitle(tab)}</span>
      <Loader2 size={14} className="spin" aria-hidden />
    </div>
  );
}

function PlaceholderView({ tab }: { tab: Tab }) {
  return (
    <div className="tab-view-placeholder" data-tab-kind={tab.kind}>
      <TabIcon tab={tab} size={18} />
      <span>{tabTitle(tab)}</span>
    </div>
  );
}
