import * as Popover from '@radix-ui/react-popover';
import { Activity, ChevronDown, Database, FolderTree, Network, Plus, Search, Sparkles, SquareTerminal, Table2 } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { connectionColor } from '../../lib/connectionColor';
import { activeTab, tabsStore, type Tab } from '../../stores/tabs/tabsStore';
import { profilesStore } from '../../stores/connections/profilesStore';
import { assistantStore, togglePanel } from '../../stores/assistant/assistantStore';
import { setConnectionDialog, setPaletteOpen, setSidePanel } from '../../stores/layout/uiStore';
import { ThemeToggle } from '../shell/ThemeToggle';
import { Button } from '../ui/Button';
import { ConnectionBadge } from '../ui/ConnectionBadge';
import { KeyHint } from '../ui/KeyHint';
import { Logo } from '../ui/Logo';
import { Tip } from '../ui/Tooltip';
import { OpenConnectionsList } from './OpenConnectionsList';

function useActiveTab(): Tab | null {
  return useStore(tabsStore, activeTab);
}

function ConnectionSwitcher() {
  const tab = useActiveTab();
  const profiles = useStore(profilesStore, (s) => s.profiles);
  const sessionCount = useStore(profilesStore, (s) => Object.keys(s.sessions).length);
  const [open, setOpen] = useState(false);
  const profile = tab ? profiles.find((p) => p.id === tab.connection.id) : undefined;
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <Button variant="ghost" className="conn-switcher">
          {tab ? (
            <>
              <ConnectionBadge id={tab.connection.id} name={tab.connection.name} color={profile?.color} size="md" />
              <span className="conn-switcher-name">{tab.connection.name}</span>
            </>
          ) : (
            <span className="conn-switcher-none">{sessionCount > 0 ? `${sessionCount} connected` : 'No connection'}</span>
          )}
          <ChevronDown size={12} aria-hidden />
        </Button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="popover" align="start" sideOffset={4} style={{ width: 256 }}>
          {sessionCount > 0 ? (
            <>
              <OpenConnectionsList activeConnectionId={tab?.connection.id ?? null} onDone={() => setOpen(false)} />
              <div className="menu-separator" />
            </>
          ) : null}
          <button
            type="button"
            className="menu-item"
            onClick={() => {
              setSidePanel('explorer');
              setOpen(false);
            }}
          >
            <span className="menu-icon">
              <Network size={14} />
            </span>
            <span className="menu-label">Connect another server…</span>
          </button>
          <button
            type="button"
            className="menu-item"
            onClick={() => {
              setConnectionDialog({ mode: 'new' });
              setOpen(false);
            }}
          >
            <span className="menu-icon">
              <Plus size={14} />
            </span>
            <span className="menu-label">New connection…</span>
            <KeyHint keys="Ctrl N" />
          </button>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

function Segment({ icon, label, current }: { icon: ReactNode; label: string; current?: boolean }) {
  return (
    <>
      <span className="location-slash">/</span>
      <span className={`location-segment ${current ? 'is-current' : ''}`} aria-current={current ? 'location' : undefined}>
        {icon}
        <span className="location-text">{label}</span>
      </span>
    </>
  );
}

export function LocationBar({ tab }: { tab: Tab }) {
  const parts: { icon: ReactNode; label: string }[] = [{ icon: <Database size={14} />, label: tab.database }];
  if (tab.kind === 'table') {
    parts.push({ icon: <FolderTree size={14} />, label: tab.schema }, { icon: <Table2 size={14} />, label: tab.table });
  } else if (tab.kind === 'diagram') {
    parts.push({ icon: <FolderTree size={14} />, label: tab.schema }, { icon: <Network size={14} />, label: 'Schema diagram' });
  } else if (tab.kind === 'activity') {
    parts.push({ icon: <Activity size={14} />, label: 'Server activity' });
  } else {
    parts.push({ icon: <SquareTerminal size={14} />, label: 'Console' });
  }
  return (
    <nav className="location-bar" aria-label="Location">
      {parts.map((p, i) => (
        <Segment key={i} icon={p.icon} label={p.label} current={i === parts.length - 1} />
      ))}
    </nav>
  );
}

function SearchButton() {
  return (
    <Button
      variant="secondary"
      className="search-button"
      aria-label="Search tables, scripts and actions"
      onClick={() => setPaletteOpen(true)}
    >
      <Search size={14} aria-hidden />
      <span className="search-button-text">Search tables, scripts, actions</span>
      <KeyHint keys="Ctrl K" className="search-button-key" />
    </Button>
  );
}

function AssistantToggle() {
  const open = useStore(assistantStore, (s) => s.panel !== null);
  return (
    <Tip content="Assistant (Ctrl L)">
      <Button variant="ghost" pressed={open} onClick={togglePanel}>
        <Sparkles size={14} aria-hidden />
        Assistant
      </Button>
    </Tip>
  );
}

export function TopBar() {
  const tab = useActiveTab();
  const profiles = useStore(profilesStore, (s) => s.profiles);
  const color = tab ? connectionColor(tab.connection.id, profiles.find((p) => p.id === tab.connection.id)?.color) : null;
  const background = color
    ? `linear-gradient(to right, color-mix(in srgb, ${color} 26%, var(--t-panel)), var(--t-panel) 360px)`
    : undefined;
  return (
    <header className="top-bar" style={{ background }}>
      <div className="top-bar-left">
        <Logo size={18} />
        <ConnectionSwitcher />
        {tab ? <LocationBar tab={tab} /> : null}
      </div>
      <div className="top-bar-center">
        <SearchButton />
      </div>
      <div className="top-bar-right">
        <AssistantToggle />
        <ThemeToggle />
      </div>
    </header>
  );
}
