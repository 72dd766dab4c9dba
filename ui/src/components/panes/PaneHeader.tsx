import { Maximize2, Minimize2, X } from 'lucide-react';
import { useStore } from 'zustand';
import { tabTitle } from '../../lib/tabTitle';
import { profilesStore } from '../../stores/connections/profilesStore';
import type { Tab } from '../../stores/tabs/tabsStore';
import { closePane, focusPane, toggleMaximize } from '../../stores/layout/panesStore';
import { Button } from '../ui/Button';
import { ConnectionBadge } from '../ui/ConnectionBadge';
import { Tip } from '../ui/Tooltip';
import { useScriptFile } from '../tabs/useScriptFile';
import { PaneBadge } from './PaneBadge';

export function PaneHeader({ pane, tab, focused, maximized }: { pane: number; tab: Tab | null; focused: boolean; maximized: boolean }) {
  const color = useStore(profilesStore, (s) => (tab ? s.profiles.find((p) => p.id === tab.connection.id)?.color : null));
  const file = useScriptFile(tab);
  const title = tab ? (file.name ?? tabTitle(tab)) : 'Empty';
  return (
    <div className={`pane-header ${focused ? 'is-focused' : ''}`} onPointerDown={() => focusPane(pane)}>
      <PaneBadge pane={pane} focused={focused} />
      {tab ? <ConnectionBadge id={tab.connection.id} name={tab.connection.name} color={color} size="sm" /> : null}
      <span className="pane-title" title={tab ? undefined : 'Empty'}>
        {title}
      </span>
      {tab ? <span className="pane-conn-name">{tab.connection.name}</span> : null}
      <span style={{ flex: 1 }} />
      {tab ? (
        <Tip content={maximized ? 'Back to the split' : 'Show only this pane'}>
          <Button
            variant="ghost"
            size="icon-xs"
            aria-label={maximized ? 'Restore the split' : `Maximize pane ${pane + 1}`}
            onClick={() => toggleMaximize(pane)}
          >
            {maximized ? <Minimize2 size={12} /> : <Maximize2 size={12} />}
          </Button>
        </Tip>
      ) : null}
      <Tip content="Close pane">
        <Button
          variant="ghost"
          size="icon-xs"
          aria-label={`Close pane ${pane + 1}`}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={() => closePane(pane)}
        >
          <X size={12} />
        </Button>
      </Tip>
    </div>
  );
}
