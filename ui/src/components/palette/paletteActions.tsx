// The actions of the quick-open palette. Each entry says when it is offered and
// what it does; an entry whose dialog or tab is not part of the page yet is not
// in the list at all.

import {
  Activity,
  ArchiveRestore,
  Columns2,
  DatabaseBackup,
  FileCode,
  FileUp,
  FolderOpen,
  Moon,
  Network,
  PanelLeft,
  PanelRight,
  Plus,
  Settings,
  Sparkles,
  SquareTerminal,
  Sun,
} from 'lucide-react';
import type { ReactNode } from 'react';
import { toast } from 'sonner';
import { openLogsFolder } from '../../stores/app/logsFolder';
import { openPanel } from '../../stores/assistant/assistantStore';
import { openBackup, openImportCsv, openRestore, openRunSqlFile } from '../../stores/dialogs/dialogStores';
import { openActivity, openConsole, openDiagram, type Tab } from '../../stores/tabs/tabsStore';
import { layoutOrder, openToSide, paneLayouts, PANES_FULL_TOAST, setLayout, type PaneLayout } from '../../stores/layout/panesStore';
import { toggleTheme } from '../../stores/layout/themeStore';
import { setConnectionDialog, toggleSidePanel } from '../../stores/layout/uiStore';

export interface PaletteAction {
  id: string;
  icon: ReactNode;
  label: string;
  /** The connection the action works on, shown at the right. */
  where?: string;
  shortcut?: string;
  perform: () => void;
}

export interface ActionContext {
  activeTab: Tab | null;
  layout: PaneLayout;
  themeId: string;
}

interface ActionEntry {
  offered: (c: ActionContext) => boolean;
  make: (c: ActionContext) => PaletteAction[];
}

const withTab = (c: ActionContext): c is ActionContext & { activeTab: Tab } => c.activeTab !== null;

// In this order.
const entries: ActionEntry[] = [
  {
    offered: () => true,
    make: () => [
      {
        id: 'new-connection',
        icon: <Plus size={15} />,
        label: 'New connection',
        shortcut: 'Ctrl N',
        perform: () => setConnectionDialog({ mode: 'new' }),
      },
    ],
  },
  {
    offered: withTab,
    make: ({ activeTab: t }) =>
      t
        ? [
            {
              id: 'new-console',
              icon: <SquareTerminal size={15} />,
              label: `New console on ${t.database}`,
              where: t.connection.name,
              perform: () => openConsole(t.connection, t.database),
            },
          ]
        : [],
  },
  {
    offered: withTab,
    make: ({ activeTab: t }) =>
      t
        ? [
            {
              id: 'server-activity',
              icon: <Activity size={15} />,
              label: `Server activity of ${t.database}`,
              where: t.connection.name,
              perform: () => openActivity(t.connection, t.database),
            },
          ]
        : [],
  },
  {
    offered: withTab,
    make: ({ activeTab: t }) =>
      t
        ? [
            {
              id: 'run-sql-file',
              icon: <FileCode size={15} />,
              label: `Run SQL file on ${t.database}...`,
              where: t.connection.name,
              perform: () => openRunSqlFile(t.connection, t.database),
            },
          ]
        : [],
  },
  {
    offered: (c) => c.activeTab?.kind === 'table' && (c.activeTab.relkind === 'r' || c.activeTab.relkind === 'p'),
    make: ({ activeTab: t }) =>
      t && t.kind === 'table'
        ? [
            {
              id: 'import-csv',
              icon: <FileUp size={15} />,
              label: `Import CSV into ${t.schema}.${t.table}...`,
              where: t.connection.name,
              perform: () => openImportCsv(t.connection, t.database, t.schema, t.table),
            },
          ]
        : [],
  },
  {
    offered: (c) => c.activeTab?.kind === 'table' || c.activeTab?.kind === 'diagram',
    make: ({ activeTab: t }) =>
      t && (t.kind === 'table' || t.kind === 'diagram')
        ? [
            {
              id: 'schema-diagram',
              icon: <Network size={15} />,
              label: `Schema diagram of ${t.database}.${t.schema}`,
              where: t.connection.name,
              perform: () => openDiagram(t.connection, t.database, t.schema, t.kind === 'table' ? t.table : null),
            },
          ]
        : [],
  },
  {
    offered: withTab,
    make: ({ activeTab: t }) =>
      t
        ? [
            {
              id: 'backup',
              icon: <DatabaseBackup size={15} />,
              label: `Back up ${t.database} with pg_dump`,
              where: t.connection.name,
              perform: () => openBackup(t.connection, t.database),
            },
          ]
        : [],
  },
  {
    offered: withTab,
    make: ({ activeTab: t }) =>
      t
        ? [
            {
              id: 'restore',
              icon: <ArchiveRestore size={15} />,
              label: `Restore a backup into ${t.database}`,
              where: t.connection.name,
              perform: () => openRestore(t.connection, t.database),
            },
          ]
        : [],
  },
  {
    offered: withTab,
    make: ({ activeTab: t }) =>
      t
        ? [
            {
              id: 'open-to-side',
              icon: <PanelRight size={15} />,
              label: 'Open the tab to the side',
              shortcut: 'Ctrl \\',
              perform: () => {
                if (!openToSide(t.id)) toast(PANES_FULL_TOAST.title, { description: PANES_FULL_TOAST.description });
              },
            },
          ]
        : [],
  },
  {
    offered: withTab,
    make: ({ layout }) =>
      layoutOrder
        .map((l, i) => ({ l, i }))
        .filter(({ l }) => l !== layout)
        .map(({ l, i }) => ({
          id: `layout-${l}`,
          icon: <Columns2 size={15} />,
          label: l === 'single' ? 'Editor: single pane' : `Split the editor: ${paneLayouts[l].label}`,
          shortcut: `Ctrl Alt ${i + 1}`,
          perform: () => setLayout(l),
        })),
  },
  {
    offered: () => true,
    make: ({ themeId }) => [
      {
        id: 'theme',
        icon: themeId === 'light' ? <Moon size={15} /> : <Sun size={15} />,
        label: themeId === 'light' ? 'Switch to dark theme' : 'Switch to light theme',
        perform: toggleTheme,
      },
    ],
  },
  {
    offered: () => true,
    make: () => [
      {
        id: 'toggle-explorer',
        icon: <PanelLeft size={15} />,
        label: 'Toggle Explorer',
        shortcut: 'Ctrl B',
        perform: () => toggleSidePanel('explorer'),
      },
      {
        id: 'ask-assistant',
        icon: <Sparkles size={15} />,
        label: 'Ask the Assistant',
        shortcut: 'Ctrl L',
        perform: () => openPanel(),
      },
      {
        id: 'assistant-settings',
        icon: <Settings size={15} />,
        label: 'Assistant settings',
        perform: () => openPanel('setup'),
      },
    ],
  },
  {
    offered: () => true,
    make: () => [
      {
        id: 'logs',
        icon: <FolderOpen size={15} />,
        label: 'Open logs folder',
        perform: () => {
          openLogsFolder().catch((err) => toast.error("Couldn't open the logs folder", { description: String(err) }));
        },
      },
    ],
  },
];

export function paletteActions(c: ActionContext): PaletteAction[] {
  return entries.filter((e) => e.offered(c)).flatMap((e) => e.make(c));
}
