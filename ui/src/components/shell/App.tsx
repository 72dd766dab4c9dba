import { useEffect } from 'react';
import { useStore } from 'zustand';
import { installShortcuts, suppressNativeContextMenu } from '../../lib/shortcuts';
import { assistantStore } from '../../stores/assistant/assistantStore';
import { DialogHost } from '../dialogs/DialogHost';
import { PaneArea } from '../panes/PaneArea';
import { StatusBar } from '../status/StatusBar';
import { TabDragGhost } from '../tabs/TabDragGhost';
import { TopBar } from '../topbar/TopBar';
import { TooltipProvider } from '../ui/Tooltip';
import { AppShell } from './AppShell';
import { AppToaster } from './AppToaster';
import { QuickOpenMount } from './QuickOpenMount';
import { SidePanelHost } from './SidePanelHost';
import { TestRenderError } from './TestRenderError';
import { ToolWindowBar } from './ToolWindowBar';

/** The Assistant panel's host; the panel itself arrives with the Assistant. */
function AssistantPanelHost() {
  const panel = useStore(assistantStore, (s) => s.panel);
  if (panel === null) return null;
  return null;
}

export function App() {
  useEffect(() => {
    const removeShortcuts = installShortcuts();
    const removeMenuRule = suppressNativeContextMenu();
    return () => {
      removeShortcuts();
      removeMenuRule();
    };
  }, []);
  return (
    <TooltipProvider delayDuration={400}>
      <AppShell
        topBar={<TopBar />}
        toolWindowBar={<ToolWindowBar />}
        sidePanel={<SidePanelHost />}
        main={<PaneArea />}
        rightPanel={<AssistantPanelHost />}
        statusBar={<StatusBar />}
      />
      <QuickOpenMount />
      <DialogHost />
      <AppToaster />
      <TabDragGhost />
      <TestRenderError />
    </TooltipProvider>
  );
}
