// The context menu of a tree row and the "more" button that offers the same menu.

import type { ReactElement } from 'react';
import { ContextMenu, MoreMenu, type MenuEntry } from '../ui/Menus';

/** Opens `entries` on a right-click (or the keyboard's menu key) over the row. */
export function RowContextMenu({ entries, children }: { entries: () => MenuEntry[]; children: ReactElement }) {
  return <ContextMenu entries={entries}>{children}</ContextMenu>;
}

/** The row's "more" button; a click on it neither activates nor drags the row. */
export function RowMoreButton({ label, entries }: { label: string; entries: () => MenuEntry[] }) {
  return (
    <span
      className="tree-more"
      data-no-drag=""
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onPointerDown={(e) => e.stopPropagation()}
    >
      <MoreMenu label={label} entries={entries} align="end" />
    </span>
  );
}
