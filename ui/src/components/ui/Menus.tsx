import * as RadixContext from '@radix-ui/react-context-menu';
import * as RadixDropdown from '@radix-ui/react-dropdown-menu';
import { MoreHorizontal } from 'lucide-react';
import { useState, type ReactElement, type ReactNode } from 'react';

export type MenuEntry =
  | { submenu: string; icon?: ReactNode; entries: MenuEntry[] }
  | { separator: true }
  | { heading: string }
  | { label: string; icon?: ReactNode; shortcut?: string; disabled?: boolean; danger?: boolean; onSelect: () => void };

type Primitives = typeof RadixContext | typeof RadixDropdown;

function renderEntries(P: Primitives, entries: MenuEntry[]): ReactNode {
  return entries.map((entry, i) => {
    if ('separator' in entry) return <P.Separator key={i} className="menu-separator" />;
    if ('heading' in entry) {
      return (
        <P.Label key={i} className="menu-heading">
          {entry.heading}
        </P.Label>
      );
    }
    if ('submenu' in entry) {
      return (
        <P.Sub key={i}>
          <P.SubTrigger className="menu-item">
            <span className="menu-icon">{entry.icon}</span>
            <span className="menu-label">{entry.submenu}</span>
            <span className="menu-shortcut">›</span>
          </P.SubTrigger>
          <P.Portal>
            <P.SubContent className="menu" sideOffset={2}>
              {renderEntries(P, entry.entries)}
            </P.SubContent>
          </P.Portal>
        </P.Sub>
      );
    }
    return (
      <P.Item
        key={i}
        className={`menu-item ${entry.danger ? 'is-danger' : ''}`}
        disabled={entry.disabled}
        onSelect={() => entry.onSelect()}
      >
        <span className="menu-icon">{entry.icon}</span>
        <span className="menu-label">{entry.label}</span>
        {entry.shortcut ? <span className="menu-shortcut">{entry.shortcut}</span> : null}
      </P.Item>
    );
  });
}

/** A menu that opens at the pointer on a right-click over its child. */
export function ContextMenu({
  entries,
  children,
  onOpenChange,
}: {
  entries: () => MenuEntry[];
  children: ReactElement;
  onOpenChange?: (open: boolean) => void;
}) {
  const [built, setBuilt] = useState<MenuEntry[]>([]);
  return (
    <RadixContext.Root
      onOpenChange={(open) => {
        if (open) setBuilt(entries());
        onOpenChange?.(open);
      }}
    >
      <RadixContext.Trigger asChild>{children}</RadixContext.Trigger>
      <RadixContext.Portal>
        <RadixContext.Content className="menu">{renderEntries(RadixContext, built)}</RadixContext.Content>
      </RadixContext.Portal>
    </RadixContext.Root>
  );
}

/** A small button that opens a menu below it. */
export function MoreMenu({
  label,
  entries,
  align = 'start',
  trigger,
  onOpenChange,
  returnFocusTo,
}: {
  label: string;
  entries: () => MenuEntry[];
  align?: 'start' | 'end';
  trigger?: ReactElement;
  onOpenChange?: (open: boolean) => void;
  /** The id of the element that takes the focus when the menu closes (default: the trigger). */
  returnFocusTo?: string;
}) {
  const [built, setBuilt] = useState<MenuEntry[]>([]);
  return (
    <RadixDropdown.Root
      onOpenChange={(open) => {
        if (open) setBuilt(entries());
        onOpenChange?.(open);
      }}
    >
      <RadixDropdown.Trigger asChild>
        {trigger ?? (
          <button type="button" className="btn btn-ghost btn-size-icon-sm" aria-label={label} title={label}>
            <MoreHorizontal size={14} />
          </button>
        )}
      </RadixDropdown.Trigger>
      <RadixDropdown.Portal>
        <RadixDropdown.Content
          className="menu"
          align={align}
          sideOffset={4}
          onCloseAutoFocus={
            returnFocusTo
              ? (e) => {
                  e.preventDefault();
                  document.getElementById(returnFocusTo)?.focus();
                }
              : undefined
          }
        >
          {renderEntries(RadixDropdown, built)}
        </RadixDropdown.Content>
      </RadixDropdown.Portal>
    </RadixDropdown.Root>
  );
}
