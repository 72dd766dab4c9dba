import { lazy, Suspense, useEffect } from 'react';
import { useStore } from 'zustand';
import { installShortcuts, suppressNativeContextMenu } from '../../lib/shortcuts';
import { installInlineCleanup } from '../../stores/assistant/assistantInline';
import { installPolicySync } from '../../stores/assistant/assistantSharing';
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

const AssistantPanel = lazy(() => import('../assistant/AssistantPanel'));

/** The Assistant panel's host: mounted while the panel is open; its code loads on first use. */
function AssistantPanelHost() {
  const panel = useStore(assistantStore, (s) => s.panel);
  if (panel === null) return null;
  return (
    <Suspense fallback={null}>
      <AssistantPanel />
    </Suspense>
  );
}

export function App() {
  useEffect(() => {
    const removeShortcuts = installShortcuts();
    const removeMenuRule = suppressNativeContextMenu();
    const stopPolicySync = installPolicySync();
    const stopInlineCleanup = installInlineCleanup();
    return () => {
      removeShortcuts();
      removeMenuRule();
      stopPolicySync();
      stopInlineCleanup();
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
