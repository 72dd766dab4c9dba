import { useEffect, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { clampSidebarWidth, setSidebarWidth, uiStore } from '../../stores/layout/uiStore';
import { SidePanelResizer } from './SidePanelResizer';

function reclampSidebar(): void {
  const width = uiStore.getState().sidebarWidth;
  const clamped = clampSidebarWidth(width);
  if (clamped !== width) setSidebarWidth(clamped);
}

export function AppShell({
  topBar,
  toolWindowBar,
  sidePanel,
  main,
  rightPanel,
  statusBar,
}: {
  topBar: ReactNode;
  toolWindowBar: ReactNode;
  sidePanel: ReactNode;
  main: ReactNode;
  rightPanel: ReactNode;
  statusBar: ReactNode;
}) {
  const width = useStore(uiStore, (s) => s.sidebarWidth);
  const shown = useStore(uiStore, (s) => s.sidePanel !== null);
  useEffect(() => {
    reclampSidebar();
    window.addEventListener('resize', reclampSidebar);
    return () => window.removeEventListener('resize', reclampSidebar);
  }, []);
  return (
    <div className="app-shell">
      {topBar}
      <div className="app-row">
        {toolWindowBar}
        <aside className="side-panel" style={{ width }} hidden={!shown}>
          <div className="side-panel-scroll">{sidePanel}</div>
          <SidePanelResizer />
        </aside>
        <main className="main-area">{main}</main>
        {rightPanel}
      </div>
      {statusBar}
    </div>
  );
}
