import { Loader2 } from 'lucide-react';
import { lazy, Suspense, useEffect } from 'react';
import { useStore } from 'zustand';
import { profilesStore } from '../../stores/connections/profilesStore';
import { tabsStore } from '../../stores/tabs/tabsStore';
import { StartPage } from '../start/StartPage';

// The tabs and panes load their code when the first connection opens; the start page needs none of it.
const Workspace = lazy(() => import('./Workspace'));

/** Starts loading the workspace a moment after the start page is on screen, so that connecting finds it there. */
function usePreloadWorkspace(ready: boolean): void {
  useEffect(() => {
    if (!ready) return undefined;
    const timer = window.setTimeout(() => void import('./Workspace'), 300);
    return () => window.clearTimeout(timer);
  }, [ready]);
}

export function PaneArea() {
  const live = useStore(profilesStore, (s) => Object.keys(s.sessions).length > 0);
  const activeTabId = useStore(tabsStore, (s) => s.activeTabId);
  const profilesLoaded = useStore(profilesStore, (s) => s.profilesLoaded);
  usePreloadWorkspace(profilesLoaded);
  if (!live && activeTabId === null) return <StartPage />;
  return (
    <Suspense
      fallback={
        <div className="pane-area">
          <div className="tab-view-placeholder" role="status" aria-label="Loading the workspace">
            <Loader2 size={16} className="spin" aria-hidden />
          </div>
        </div>
      }
    >
      <Workspace />
    </Suspense>
  );
}
