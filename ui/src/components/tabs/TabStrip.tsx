import * as RadixDropdown from '@radix-ui/react-dropdown-menu';
import { Check, ChevronDown, Layers } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { tabTitle } from '../../lib/tabTitle';
import { tabsStore, type Tab } from '../../stores/tabs/tabsStore';
import { panesStore, showTab } from '../../stores/layout/panesStore';
import { buildTabGroups, setAllCollapsed, setGroupBy, tabGroupsStore, type DisplayedGroup } from '../../stores/tabs/tabGroupsStore';
import { LayoutPicker } from '../panes/LayoutPicker';
import { TabIcon } from '../panes/TabIcon';
import { MoreMenu, type MenuEntry } from '../ui/Menus';
import { GroupChip } from './GroupChip';
import { useConnectionColor } from '../ui/useConnectionColor';
import { TabButton } from './TabButton';

function groupsMenu(groups: DisplayedGroup[], groupBy: string): MenuEntry[] {
  const ids = groups.filter((g) => g.kind !== 'ungrouped').map((g) => g.id);
  return [
    { heading: 'Tab groups' },
    { label: 'Group by connection', icon: groupBy === 'connection' ? <Check size={13} /> : null, onSelect: () => setGroupBy('connection') },
    { label: "Don't group automatically", icon: groupBy === 'none' ? <Check size={13} /> : null, onSelect: () => setGroupBy('none') },
    { separator: true },
    { label: 'Collapse all groups', disabled: ids.length === 0, onSelect: () => setAllCollapsed(ids, true) },
    { label: 'Expand all groups', disabled: ids.length === 0, onSelect: () => setAllCollapsed(ids, false) },
  ];
}

function allTabsMenu(groups: DisplayedGroup[], collapsed: Record<string, true>, current: string | null): MenuEntry[] {
  const entries: MenuEntry[] = [];
  for (const g of groups) {
    entries.push({ heading: g.kind === 'ungrouped' ? 'Open tabs' : `${g.name}${collapsed[g.id] ? ' · collapsed' : ''}` });
    for (const t of g.tabs) {
      entries.push({
        label: g.kind === 'connection' ? tabTitle(t) : `${tabTitle(t)} · ${t.connection.name}`,
        icon: t.id === current ? <Check size={13} /> : <TabIcon tab={t} size={13} />,
        onSelect: () => showTab(t.id),
      });
    }
  }
  return entries;
}

function TabGroupBox({
  group,
  collapsed,
  children,
}: {
  group: Exclude<DisplayedGroup, { kind: 'ungrouped' }>;
  collapsed: boolean;
  children: ReactNode;
}) {
  const connColor = useConnectionColor(group.kind === 'connection' ? group.connection.id : '');
  const color = group.kind === 'connection' ? connColor : 'var(--t-fg-3)';
  return (
    <div
      role="group"
      aria-label={group.name}
      className={`tab-group ${collapsed ? '' : 'is-expanded'}`}
      style={{ ['--group-color' as string]: color }}
    >
      {children}
    </div>
  );
}

export function TabStrip() {
  const tabs = useStore(tabsStore, (s) => s.tabs);
  const activeTabId = useStore(tabsStore, (s) => s.activeTabId);
  const g = useStore(tabGroupsStore);
  const panes = useStore(panesStore);
  const list = useRef<HTMLDivElement>(null);
  const [overflow, setOverflow] = useState(false);
  const groups = buildTabGroups(tabs, g.groupBy, g.groups, g.membership, g.renaming);
  const split = panes.layout !== 'single';
  const current = split ? (panes.panes[panes.focused] ?? null) : activeTabId;
  const paneOf = (id: string) => (split ? (panes.panes.indexOf(id) >= 0 ? panes.panes.indexOf(id) : null) : null);

  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const measure = () => setOverflow(el.scrollWidth > el.clientWidth + 1);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [tabs.length, g.collapsed, g.groups, g.groupBy]);

  useEffect(() => {
    list.current?.querySelector('[role="tab"][aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [activeTabId]);

  if (tabs.length === 0) return null;

  const renderTab = (t: Tab, bare: boolean) => {
    const pane = paneOf(t.id);
    return <TabButton key={t.id} tab={t} current={t.id === current} bare={bare} pane={pane} paneFocused={pane === panes.focused} />;
  };

  const content: ReactNode[] = groups.map((group) => {
    if (group.kind === 'ungrouped') return group.tabs.map((t) => renderTab(t, false));
    const collapsed = !!g.collapsed[group.id];
    const groupPanes = group.tabs
      .map((t) => paneOf(t.id))
      .filter((p): p is number => p !== null)
      .sort();
    return (
      <TabGroupBox key={group.id} group={group} collapsed={collapsed}>
        <GroupChip group={group} collapsed={collapsed} panes={groupPanes} focusedPane={split ? panes.focused : null} />
        {collapsed ? null : group.tabs.map((t) => renderTab(t, group.kind === 'connection'))}
      </TabGroupBox>
    );
  });

  return (
    <div className="tab-strip">
      <div
        ref={list}
        className="tab-list scrollbar-none"
        role="tablist"
        aria-label="Open tabs"
        onWheel={(e) => {
          if (e.deltaX === 0 && list.current) list.current.scrollLeft += e.deltaY;
        }}
      >
        {content}
      </div>
      <span className="tab-strip-sep" />
      <MoreMenu
        label="Tab groups"
        align="end"
        entries={() => groupsMenu(groups, g.groupBy)}
        trigger={
          <button type="button" className="btn btn-ghost btn-size-icon" aria-label="Tab groups" title="Tab groups">
            <Layers size={14} />
          </button>
        }
      />
      <LayoutPicker />
      {overflow ? (
        <RadixDropdown.Root>
          <RadixDropdown.Trigger asChild>
            <button type="button" className="btn btn-ghost all-tabs-button" aria-label="All open tabs" title="All open tabs">
              <ChevronDown size={14} />
            </button>
          </RadixDropdown.Trigger>
          <RadixDropdown.Portal>
            <RadixDropdown.Content className="menu" align="end" sideOffset={4}>
              {allTabsMenu(groups, g.collapsed, current).map((e, i) =>
                'heading' in e ? (
                  <RadixDropdown.Label key={i} className="menu-heading">
                    {e.heading}
                  </RadixDropdown.Label>
                ) : 'label' in e ? (
                  <RadixDropdown.Item key={i} className="menu-item" onSelect={e.onSelect}>
                    <span className="menu-icon">{e.icon}</span>
                    <span className="menu-label">{e.label}</span>
                  </RadixDropdown.Item>
                ) : null,
              )}
            </RadixDropdown.Content>
          </RadixDropdown.Portal>
        </RadixDropdown.Root>
      ) : null}
    </div>
  );
}
