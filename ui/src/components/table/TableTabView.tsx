// A table tab: the Data, Structure and SQL faces under one toolbar.

import { RefreshCw } from 'lucide-react';
import { useStore } from 'zustand';
import { profilesStore } from '../../stores/connections/profilesStore';
import { loadInfo, runQuery, type TableTab } from '../../stores/tabs/tabsStore';
import { setMainTab, uiStore, type MainView } from '../../stores/layout/uiStore';
import { ConsoleView } from '../console/ConsoleView';
import { useWidth } from '../console/useWidth';
import { Button } from '../ui/Button';
import { SegmentedControl } from '../ui/SegmentedControl';
import { TableDataView } from './TableDataView';
import { TableStructureView } from './TableStructureView';

export function TableTabView({ tab, active }: { tab: TableTab; active: boolean }) {
  const view = useStore(uiStore, (s) => s.mainTabs[tab.id] ?? 'data');
  const sessionId = useStore(profilesStore, (s) => s.sessions[tab.connection.id]?.sessionId ?? null);
  const [ref, width] = useWidth<HTMLDivElement>();
  return (
    <div className="table-tab">
      <div ref={ref} className="table-tab-toolbar">
        <SegmentedControl<MainView>
          label="View"
          value={view}
          onChange={(v) => setMainTab(tab.id, v)}
          options={[
            { value: 'data', label: 'Data' },
            { value: 'structure', label: 'Structure' },
            { value: 'sql', label: 'SQL' },
          ]}
        />
        <span className="console-toolbar-spacer" />
        {view !== 'sql' && sessionId ? (
          <Button
            size="sm"
            variant="ghost"
            title="Reload the rows and the structure"
            onClick={() => {
              void loadInfo(sessionId, tab.id);
              void runQuery(sessionId, tab.id);
            }}
          >
            <RefreshCw size={13} aria-hidden />
            {width >= 480 ? <span>Refresh</span> : null}
          </Button>
        ) : null}
      </div>
      <div className="table-tab-face" hidden={view !== 'data'}>
        <TableDataView tab={tab} active={active && view === 'data'} />
      </div>
      {view === 'structure' ? (
        <div className="table-tab-face">
          <TableStructureView tab={tab} />
        </div>
      ) : null}
      {view === 'sql' && active ? (
        <div className="table-tab-face">
          <ConsoleView tab={tab} />
        </div>
      ) : null}
    </div>
  );
}
