import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { uiStore } from '../../stores/layout/uiStore';
import { ExplorerPanel } from '../explorer/ExplorerPanel';
import { SavedScriptsPanel } from '../scripts/SavedScriptsPanel';

export function SidePanelHost() {
  const sidePanel = useStore(uiStore, (s) => s.sidePanel);
  const [scriptsMounted, setScriptsMounted] = useState(sidePanel === 'scripts');
  useEffect(() => {
    if (sidePanel === 'scripts') setScriptsMounted(true);
  }, [sidePanel]);
  return (
    <>
      <div className="side-panel-view" hidden={sidePanel !== 'explorer'}>
        <ExplorerPanel />
      </div>
      {scriptsMounted ? (
        <div className="side-panel-view" hidden={sidePanel !== 'scripts'}>
          <SavedScriptsPanel />
        </div>
      ) : null}
    </>
  );
}
