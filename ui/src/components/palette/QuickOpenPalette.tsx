// The quick-open palette: tables the Explorer loaded for connected profiles, saved
// scripts and actions, filtered and ranked by one rule, chosen with the keyboard.

import * as Dialog from '@radix-ui/react-dialog';
import { Command } from 'cmdk';
import { FileCode2, Search } from 'lucide-react';
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { toast } from 'sonner';
import { useStore } from 'zustand';
import { connectionColor } from '../../lib/connectionColor';
import { formatCount } from '../../lib/format';
import { matchRange, orderGroups, rankByKeywords, rankTables, tableEntries, tablesNote, type TableEntry } from '../../lib/paletteRank';
import type { SavedScriptEntry } from '../../lib/types';
import { explorerStore } from '../../stores/explorer/explorerStore';
import { profilesStore } from '../../stores/connections/profilesStore';
import { activeTab, openTable, tabsStore } from '../../stores/tabs/tabsStore';
import { panesStore } from '../../stores/layout/panesStore';
import { open as openScript, refresh as refreshScripts, savedScriptsStore } from '../../stores/scripts/savedScriptsStore';
import { themeStore } from '../../stores/layout/themeStore';
import { setPaletteOpen, uiStore } from '../../stores/layout/uiStore';
import { ConnectionBadge } from '../ui/ConnectionBadge';
import { KeyHint } from '../ui/KeyHint';
import { paletteActions, type PaletteAction } from './paletteActions';
import './palette.css';

function Marked({ text, search }: { text: string; search: string }) {
  const range = matchRange(text, search);
  if (!range) return <>{text}</>;
  return (
    <>
      {text.slice(0, range[0])}
      <mark className="quick-open-mark">{text.slice(range[0], range[1])}</mark>
      {text.slice(range[1])}
    </>
  );
}

function chooseTable(entry: TableEntry): void {
  const session = profilesStore.getState().sessions[entry.connection.id];
  if (!session) return;
  void openTable(session.sessionId, entry.connection, entry.database, entry.schema, entry.table, entry.kind);
}

async function chooseScript(entry: SavedScriptEntry): Promise<void> {
  const before = savedScriptsStore.getState().listError;
  await openScript(entry);
  const after = savedScriptsStore.getState().listError;
  if (after !== null && after !== before) toast.error(after);
}

export default function QuickOpenPalette() {
  const open = useStore(uiStore, (s) => s.paletteOpen);
  const [search, setSearch] = useState('');
  const profiles = useStore(profilesStore, (s) => s.profiles);
  const sessions = useStore(profilesStore, (s) => s.sessions);
  const schemas = useStore(explorerStore, (s) => s.schemas);
  const scripts = useStore(savedScriptsStore, (s) => s.saved);
  const tab = useStore(tabsStore, activeTab);
  const layout = useStore(panesStore, (s) => s.layout);
  const themeId = useStore(themeStore, (s) => s.themeId);

  useEffect(() => {
    if (!open) return;
    setSearch('');
    void refreshScripts();
  }, [open]);

  const tables = useMemo(
    () =>
      tableEntries(
        profiles
          .filter((p) => sessions[p.id])
          .map((p) => ({ connection: { id: p.id, name: p.name, summary: p.summary }, color: connectionColor(p.id, p.color) })),
        schemas,
      ),
    [profiles, sessions, schemas],
  );
  const actions = useMemo(() => paletteActions({ activeTab: tab, layout, themeId }), [tab, layout, themeId]);

  const rankedTables = useMemo(() => rankTables(tables, search), [tables, search]);
  const rankedScripts = useMemo(() => rankByKeywords(scripts, (s) => [s.name], search), [scripts, search]);
  const rankedActions = useMemo(() => rankByKeywords(actions, (a) => [a.label], search), [actions, search]);

  const choose = (perform: () => void) => {
    setPaletteOpen(false);
    perform();
  };

  const note = tablesNote(rankedTables.shown.length, rankedTables.total, search, formatCount);
  const groups: { id: string; best: number; size: number; render: () => ReactNode }[] = [
    {
      id: 'tables',
      best: rankedTables.best,
      size: rankedTables.shown.length,
      render: () => (
        <Command.Group
          key="tables"
          heading={
            <span className="quick-open-heading">
              <span>Tables</span>
              {note ? <span className="quick-open-note">{note}</span> : null}
            </span>
          }
        >
          {rankedTables.shown.map((e) => (
            <Command.Item key={e.key} value={`table:${e.key}`} className="quick-open-item" onSelect={() => choose(() => chooseTable(e))}>
              <ConnectionBadge id={e.connection.id} name={e.connection.name} color={e.color} size="sm" />
              <span className="quick-open-label">
                <Marked text={e.name} search={search} />
              </span>
              {e.kind === 'v' ? <span className="quick-open-kind">view</span> : null}
              <span className="quick-open-where">
                {e.database} · {e.connection.name}
              </span>
            </Command.Item>
          ))}
        </Command.Group>
      ),
    },
    {
      id: 'scripts',
      best: rankedScripts.best,
      size: rankedScripts.shown.length,
      render: () => (
        <Command.Group key="scripts" heading="Saved scripts">
          {rankedScripts.shown.map((s) => (
            <Command.Item
              key={s.path}
              value={`script:${s.path}`}
              className="quick-open-item"
              onSelect={() => choose(() => void chooseScript(s))}
            >
              <FileCode2 size={15} className="quick-open-icon" />
              <span className="quick-open-label">
                <Marked text={s.name} search={search} />
              </span>
              <span className="quick-open-where">{s.path}</span>
            </Command.Item>
          ))}
        </Command.Group>
      ),
    },
    {
      id: 'actions',
      best: rankedActions.best,
      size: rankedActions.shown.length,
      render: () => (
        <Command.Group key="actions" heading="Actions">
          {rankedActions.shown.map((a: PaletteAction) => (
            <Command.Item key={a.id} value={`action:${a.id}`} className="quick-open-item" onSelect={() => choose(a.perform)}>
              <span className="quick-open-icon">{a.icon}</span>
              <span className="quick-open-label">
                <Marked text={a.label} search={search} />
              </span>
              {a.where ? <span className="quick-open-where">{a.where}</span> : null}
              {a.shortcut ? <KeyHint keys={a.shortcut} /> : null}
            </Command.Item>
          ))}
        </Command.Group>
      ),
    },
  ];
  const shown = orderGroups(groups);

  return (
    <Dialog.Root open={open} onOpenChange={setPaletteOpen}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="quick-open" aria-describedby="quick-open-description">
          <Dialog.Title className="sr-only">Quick open</Dialog.Title>
          <Dialog.Description id="quick-open-description" className="sr-only">
            Search tables, saved scripts and actions
          </Dialog.Description>
          <Command shouldFilter={false} loop label="Quick open">
            <div className="quick-open-search">
              <Search size={15} className="quick-open-icon" />
              <Command.Input
                className="quick-open-input"
                placeholder="Search tables, scripts and actions"
                value={search}
                onValueChange={setSearch}
              />
              <KeyHint keys="Esc" />
            </div>
            <Command.List className="quick-open-list">
              {shown.length === 0 ? <div className="quick-open-empty">Nothing matches “{search}”.</div> : shown.map((g) => g.render())}
            </Command.List>
          </Command>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
