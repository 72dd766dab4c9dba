import { ArrowLeftRight, FileCode2, FolderTree } from 'lucide-react';
import type { ReactNode } from 'react';
import { useStore } from 'zustand';
import { setImportExportOpen, toggleSidePanel, uiStore } from '../../stores/layout/uiStore';
import { Tip } from '../ui/Tooltip';

function ToolButton({
  label,
  keys,
  pressed,
  onClick,
  children,
}: {
  label: string;
  keys?: string;
  pressed?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <Tip
      side="right"
      sideOffset={6}
      content={
        <span>
          {label}
          {keys ? <span className="tooltip-keys"> {keys}</span> : null}
        </span>
      }
    >
      <button
        type="button"
        className={`tool-button ${pressed ? 'is-pressed' : ''}`}
        aria-label={label}
        aria-pressed={pressed}
        onClick={onClick}
      >
        {children}
      </button>
    </Tip>
  );
}

export function ToolWindowBar() {
  const sidePanel = useStore(uiStore, (s) => s.sidePanel);
  return (
    <nav className="tool-window-bar" aria-label="Tool windows">
      <ToolButton label="Explorer" keys="Ctrl B" pressed={sidePanel === 'explorer'} onClick={() => toggleSidePanel('explorer')}>
        <FolderTree size={17} />
      </ToolButton>
      <ToolButton label="Saved scripts" pressed={sidePanel === 'scripts'} onClick={() => toggleSidePanel('scripts')}>
        <FileCode2 size={17} />
      </ToolButton>
      <span style={{ flex: 1 }} />
      <ToolButton label="Import / export connections" onClick={() => setImportExportOpen(true)}>
        <ArrowLeftRight size={17} />
      </ToolButton>
    </nav>
  );
}
