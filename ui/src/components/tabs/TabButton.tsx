import { X } from 'lucide-react';
import { toast } from 'sonner';
import { tabTitle } from '../../lib/tabTitle';
import { tabsStore, type Tab } from '../../stores/tabs/tabsStore';
import { askCloseAllTabs, askCloseOtherTabs, askCloseTab } from '../../stores/scripts/discardGuard';
import { openInPane, openToSide, panesStore, PANES_FULL_TOAST, showTab } from '../../stores/layout/panesStore';
import { createGroup, moveToGroup, tabGroupsStore } from '../../stores/tabs/tabGroupsStore';
import { ContextMenu, type MenuEntry } from '../ui/Menus';
import { useConnectionColor } from '../ui/useConnectionColor';
import { TabIcon } from '../panes/TabIcon';
import { PaneBadge } from '../panes/PaneBadge';
import { useScriptFile } from './useScriptFile';
import { useTabDrag } from './useTabDrag';

function tabMenu(tab: Tab): MenuEntry[] {
  const tabs = tabsStore.getState().tabs;
  const panes = panesStore.getState();
  const groups = tabGroupsStore.getState();
  const own = groups.membership[tab.id];
  const entries: MenuEntry[] = [
    { label: 'Close tab', onSelect: () => void askCloseTab(tab.id) },
    { label: 'Close other tabs', disabled: tabs.length < 2, onSelect: () => void askCloseOtherTabs(tab.id) },
    { label: 'Close all tabs', onSelect: () => void askCloseAllTabs() },
    { separator: true },
    {
      label: 'Open to the side',
      shortcut: 'Ctrl \\',
      onSelect: () => {
        if (!openToSide(tab.id)) toast(PANES_FULL_TOAST.title, { description: PANES_FULL_TOAST.description });
      },
    },
  ];
  if (panes.layout !== 'single') {
    panes.panes.forEach((slot, i) => {
      if (slot === tab.id) return;
      entries.push({ label: `Open in pane ${i + 1}${slot === null ? ' (empty)' : ''}`, onSelect: () => openInPane(tab.id, i) });
    });
  }
  entries.push({ separator: true });
  for (const g of groups.groups) {
    if (g.id !== own) entries.push({ label: `Add to “${g.name}”`, onSelect: () => moveToGroup(tab.id, g.id) });
  }
  entries.push({ label: 'Add to a new group', onSelect: () => createGroup(tab.id) });
  if (own && groups.groups.some((g) => g.id === own))
    entries.push({ label: 'Remove from group', onSelect: () => moveToGroup(tab.id, null) });
  return entries;
}

export function TabButton({
  tab,
  current,
  bare,
  pane,
  paneFocused,
}: {
  tab: Tab;
  current: boolean;
  bare: boolean;
  pane: number | null;
  paneFocused: boolean;
}) {
  const color = useConnectionColor(tab.connection.id);
  const file = useScriptFile(tab);
  const title = file.name ?? tabTitle(tab);
  const onPointerDown = useTabDrag(tab.id, title);
  const tooltip = [
    file.name ? `${tabTitle(tab)} · ${file.name}` : title,
    `${tab.connection.name} · ${tab.connection.summary}`,
    pane !== null ? `In pane ${pane + 1}` : null,
  ]
    .filter(Boolean)
    .join('\n');
  return (
    <ContextMenu entries={() => tabMenu(tab)}>
      <div
        role="tab"
        aria-selected={current}
        tabIndex={0}
        data-tab-id={tab.id}
        className={`tab ${current ? 'is-current' : ''}`}
        title={tooltip}
        style={current ? { boxShadow: `inset 0 -2px 0 ${color}` } : undefined}
        onPointerDown={onPointerDown}
        onMouseDown={(e) => {
          if (e.button === 1) e.preventDefault();
        }}
        onClick={() => showTab(tab.id)}
        onAuxClick={(e) => {
          if (e.button === 1) {
            e.preventDefault();
            void askCloseTab(tab.id);
          }
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            showTab(tab.id);
          }
        }}
      >
        <span className="status-dot" style={{ background: color }} />
        <TabIcon tab={tab} />
        <span className="tab-text">{title}</span>
        {bare ? null : <span className="tab-conn">{tab.connection.name}</span>}
        {pane !== null ? <PaneBadge pane={pane} focused={paneFocused} /> : null}
        {file.dirty ? <span className="tab-dirty" role="img" aria-label="Unsaved changes" title="Unsaved changes" /> : null}
        <button
          type="button"
          data-tab-close=""
          className="tab-close btn btn-ghost btn-size-icon-xs"
          aria-label={`Close ${title} on ${tab.connection.name}`}
          title="Close (middle-click)"
          onClick={(e) => {
            e.stopPropagation();
            void askCloseTab(tab.id);
          }}
        >
          <X size={12} />
        </button>
      </div>
    </ContextMenu>
  );
}
