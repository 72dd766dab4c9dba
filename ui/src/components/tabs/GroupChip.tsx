import { Layers } from 'lucide-react';
import { useStore } from 'zustand';
import { askCloseTabs } from '../../stores/scripts/discardGuard';
import {
  openGroupSideBySide,
  renameGroup,
  startRename,
  tabDragStore,
  tabGroupsStore,
  toggleCollapsed,
  ungroup,
  type DisplayedGroup,
} from '../../stores/tabs/tabGroupsStore';
import { ConnectionBadge } from '../ui/ConnectionBadge';
import { ContextMenu, type MenuEntry } from '../ui/Menus';
import { useConnectionColor } from '../ui/useConnectionColor';
import { PaneBadge } from '../panes/PaneBadge';

const tabsWord = (n: number) => (n === 1 ? 'tab' : 'tabs');

function chipMenu(group: Exclude<DisplayedGroup, { kind: 'ungrouped' }>, collapsed: boolean): MenuEntry[] {
  const n = group.tabs.length;
  const entries: MenuEntry[] = [
    { heading: group.kind === 'connection' ? `${group.name} · ${n} ${tabsWord(n)}` : `${group.name} · your group` },
    { label: collapsed ? 'Expand group' : 'Collapse group', onSelect: () => toggleCollapsed(group.id) },
    { label: n > 4 ? 'Open the first 4 side by side' : 'Open side by side', disabled: n < 2, onSelect: () => openGroupSideBySide(group) },
  ];
  if (group.kind === 'manual') {
    entries.push({ label: 'Rename group', onSelect: () => startRename(group.id) }, { label: 'Ungroup', onSelect: () => ungroup(group.id) });
  }
  entries.push(
    { separator: true },
    { label: `Close ${n} ${tabsWord(n)}`, danger: true, onSelect: () => void askCloseTabs(group.tabs.map((t) => t.id)) },
  );
  return entries;
}

export function GroupChip({
  group,
  collapsed,
  panes,
  focusedPane,
}: {
  group: Exclude<DisplayedGroup, { kind: 'ungrouped' }>;
  collapsed: boolean;
  panes: number[];
  focusedPane: number | null;
}) {
  const renaming = useStore(tabGroupsStore, (s) => s.renaming === group.id);
  const dropOver = useStore(tabDragStore, (s) => s.target?.kind === 'group' && s.target.groupId === group.id);
  const connColor = useConnectionColor(group.kind === 'connection' ? group.connection.id : '');
  const color = group.kind === 'connection' ? connColor : 'var(--t-fg-3)';

  if (renaming && group.kind === 'manual') {
    return (
      <input
        className="group-name-input"
        aria-label="Group name"
        spellCheck={false}
        autoFocus
        defaultValue={group.name}
        onFocus={(e) => e.currentTarget.select()}
        onKeyDown={(e) => {
          if (e.key === 'Enter') renameGroup(group.id, e.currentTarget.value);
          else if (e.key === 'Escape') startRename(null);
        }}
        onBlur={(e) => {
          if (tabGroupsStore.getState().renaming === group.id) renameGroup(group.id, e.currentTarget.value);
        }}
      />
    );
  }

  const n = group.tabs.length;
  const tooltip = `${group.name} · ${n} ${tabsWord(n)}\nClick to ${collapsed ? 'expand' : 'collapse'}, right-click for more`;
  return (
    <ContextMenu entries={() => chipMenu(group, collapsed)}>
      <button
        type="button"
        className={`group-chip ${dropOver ? 'is-drop-over' : ''}`}
        style={{ ['--chip-color' as string]: color }}
        aria-expanded={!collapsed}
        title={tooltip}
        data-drop-group={group.id}
        data-manual={group.kind === 'manual' ? 'true' : 'false'}
        onClick={() => toggleCollapsed(group.id)}
      >
        {group.kind === 'connection' ? (
          <ConnectionBadge id={group.connection.id} name={group.connection.name} size="sm" color={connColor} />
        ) : (
          <Layers size={12} aria-hidden />
        )}
        <span className="group-chip-name">{group.name}</span>
        {collapsed ? <span className="group-chip-count">{n}</span> : null}
        {collapsed ? panes.map((p) => <PaneBadge key={p} pane={p} focused={p === focusedPane} />) : null}
      </button>
    </ContextMenu>
  );
}
