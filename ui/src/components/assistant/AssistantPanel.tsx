// The Assistant's side panel at the window's right edge: a resizable frame around the
// chat view or the settings view. Loaded the first time the panel opens.

import { useEffect, useState, type KeyboardEvent } from 'react';
import { useStore } from 'zustand';
import { assistantStore, DEFAULT_PANEL_WIDTH, setPanelWidth } from '../../stores/assistant/assistantStore';
import { uiStore } from '../../stores/layout/uiStore';
import { useWidthDrag } from '../ui/useWidthDrag';
import { ChatView } from './ChatView';
import { SettingsView } from './SettingsView';
import './assistant.css';
import './inline.css';

export const MIN_PANEL_WIDTH = 320;
export const MAX_PANEL_WIDTH = 640;

const clamp = (px: number) => Math.round(Math.min(MAX_PANEL_WIDTH, Math.max(MIN_PANEL_WIDTH, px)));

/** Whether the panel sits beside the content (else it lies over it): at least 520 pixels must be left. */
export function panelDocked(windowWidth: number, sidebarWidth: number | null, panelWidth: number): boolean {
  const sidebar = sidebarWidth !== null && windowWidth >= 960 ? sidebarWidth : 0;
  return windowWidth - 40 - sidebar - panelWidth >= 520;
}

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return width;
}

function ResizeHandle({ width }: { width: number }) {
  // The handle is on the panel's left edge: moving left widens it.
  const { dragging, handlers } = useWidthDrag(
    () => assistantStore.getState().panelWidth,
    (startWidth, movedX) => setPanelWidth(clamp(startWidth - movedX)),
  );
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      e.preventDefault();
      setPanelWidth(clamp(width + (e.key === 'ArrowLeft' ? 16 : -16)));
    }
  };
  return (
    <div
      className={`assistant-resizer ${dragging ? 'is-dragging' : ''}`}
      role="separator"
      aria-label="Resize Assistant"
      aria-orientation="vertical"
      aria-valuenow={width}
      aria-valuemin={MIN_PANEL_WIDTH}
      aria-valuemax={MAX_PANEL_WIDTH}
      tabIndex={0}
      title="Drag to resize - double-click to reset"
      {...handlers}
      onDoubleClick={() => setPanelWidth(DEFAULT_PANEL_WIDTH)}
      onKeyDown={onKeyDown}
    />
  );
}

/** Ctrl+Enter in the panel presses its last enabled primary proposal button. */
function pressLastProposalButton(panel: HTMLElement): void {
  const buttons = panel.querySelectorAll<HTMLButtonElement>('button[data-proposal-primary]:not(:disabled)');
  buttons[buttons.length - 1]?.click();
}

export default function AssistantPanel() {
  const view = useStore(assistantStore, (s) => s.panel);
  const width = useStore(assistantStore, (s) => s.panelWidth);
  const sidebar = useStore(uiStore, (s) => (s.sidePanel !== null ? s.sidebarWidth : null));
  const windowWidth = useWindowWidth();
  if (view === null) return null;
  const docked = panelDocked(windowWidth, sidebar, width);
  return (
    <aside
      className={`assistant-panel ${docked ? 'is-docked' : 'is-floating'}`}
      style={{ width: Math.min(width, windowWidth - 40) }}
      aria-label={view === 'setup' ? 'Assistant settings' : 'Assistant'}
      onKeyDown={(e) => {
        if ((e.ctrlKey || e.metaKey) && e.key === 'Enter') {
          e.preventDefault();
          pressLastProposalButton(e.currentTarget);
        }
      }}
    >
      <ResizeHandle width={width} />
      {view === 'setup' ? <SettingsView /> : <ChatView />}
    </aside>
  );
}
