// The tree of folders and connections, with drag and drop to rearrange it.

import { AlertCircle, Folder, FolderOpen, Loader2, Lock, RotateCw } from 'lucide-react';
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { useStore } from 'zustand';
import type { ConnectionProfileSummary } from '../../lib/types';
import { connect, connectionRef, profilesStore } from '../../stores/connections/profilesStore';
import {
  layoutConnectionIds,
  moveLayoutNode,
  renameFolder,
  sidebarLayoutStore,
  startRename,
  toggleFolder,
  type FolderNode,
  type SidebarLayoutNode,
} from '../../stores/layout/sidebarLayoutStore';
import { lockCursor, unlockCursor } from '../../stores/layout/uiStore';
import { ConnectionBadge } from '../ui/ConnectionBadge';
import { explorerActions } from '../../stores/explorer/explorerActions';
import { DatabaseRows } from './CatalogRows';
import { connectionMenu, folderMenu } from './explorerMenus';
import { RowContextMenu, RowMoreButton } from './RowMenus';
import { TreeRow } from './TreeRow';
import { connectionErrorLabel, dropPlace, dropPositionOver, filterLayout, type DropIndicator, type TreeSearchResult } from './treeModel';

interface DragState {
  nodeId: string;
  label: string;
  x: number;
  y: number;
  indicator: DropIndicator | null;
}

const DRAG_THRESHOLD = 5;

function dropClass(drag: DragState | null, nodeId: string): string {
  if (!drag) return '';
  if (drag.nodeId === nodeId) return 'is-dragged';
  if (drag.indicator?.nodeId !== nodeId) return '';
  return `drop-${drag.indicator.position}`;
}

/** The indicator for the element under the pointer, when it names a valid place. */
function indicatorAt(tree: HTMLElement, draggedId: string, x: number, y: number): DropIndicator | null {
  const el = document.elementFromPoint(x, y);
  if (!el || !tree.contains(el)) return null;
  const row = el.closest<HTMLElement>('[data-layout-id]');
  let indicator: DropIndicator | null;
  if (row) {
    const id = row.dataset.layoutId as string;
    if (id === draggedId) return null;
    const rect = row.getBoundingClientRect();
    const fraction = rect.height > 0 ? (y - rect.top) / rect.height : 0;
    const kind = row.dataset.layoutKind === 'folder' ? 'folder' : 'connection';
    indicator = { nodeId: id, position: dropPositionOver(kind, row.dataset.collapsed === 'true', fraction) };
  } else if (el.closest('.tree-row, .tree-note')) {
    // A catalog row below a connection is not a place in the layout.
    return null;
  } else {
    indicator = { nodeId: null, position: 'end' };
  }
  return dropPlace(sidebarLayoutStore.getState().root, draggedId, indicator) ? indicator : null;
}

export function ConnectionTree({ search, needle, matches }: { search: string; needle: string; matches: TreeSearchResult | null }) {
  const root = useStore(sidebarLayoutStore, (s) => s.root);
  const renamingId = useStore(sidebarLayoutStore, (s) => s.renamingId);
  const profiles = useStore(profilesStore, (s) => s.profiles);
  const [drag, setDrag] = useState<DragState | null>(null);
  const treeRef = useRef<HTMLDivElement>(null);
  const cleanup = useRef<(() => void) | null>(null);

  useEffect(() => () => cleanup.current?.(), []);

  const byId = new Map(profiles.map((p) => [p.id, p]));
  const searching = needle !== '';
  const nodes = searching ? filterLayout(root, needle, matches, new Map(profiles.map((p) => [p.id, p.name]))) : root;

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || cleanup.current) return;
    const target = e.target as Element;
    if (target.closest('[data-no-drag]')) return;
    const row = target.closest<HTMLElement>('[data-layout-id]');
    const tree = treeRef.current;
    if (!row || !tree) return;
    const press = { nodeId: row.dataset.layoutId as string, label: row.dataset.layoutLabel ?? '', x: e.clientX, y: e.clientY };
    let dragging = false;
    let current: DragState | null = null;

    const end = () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('keydown', onKey, true);
      if (dragging) {
        unlockCursor();
        document.documentElement.classList.remove('no-text-select');
      }
      cleanup.current = null;
      setDrag(null);
    };
    const onMove = (ev: PointerEvent) => {
      if (!dragging) {
        if (Math.hypot(ev.clientX - press.x, ev.clientY - press.y) < DRAG_THRESHOLD) return;
        dragging = true;
        lockCursor('grabbing');
        document.documentElement.classList.add('no-text-select');
      }
      current = { ...press, x: ev.clientX, y: ev.clientY, indicator: indicatorAt(tree, press.nodeId, ev.clientX, ev.clientY) };
      setDrag(current);
    };
    const onUp = () => {
      const indicator = current?.indicator ?? null;
      const wasDragging = dragging;
      end();
      if (!wasDragging) return;
      // The click that follows the release must not activate a row.
      const swallow = (ev: MouseEvent) => {
        ev.stopPropagation();
        ev.preventDefault();
      };
      window.addEventListener('click', swallow, { capture: true, once: true });
      setTimeout(() => window.removeEventListener('click', swallow, { capture: true }), 300);
      if (!indicator) return;
      const place = dropPlace(sidebarLayoutStore.getState().root, press.nodeId, indicator);
      if (place) void moveLayoutNode(press.nodeId, place);
    };
    const onKey = (ev: KeyboardEvent) => {
      if (ev.key === 'Escape' && dragging) {
        ev.preventDefault();
        ev.stopPropagation();
        end();
      }
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('keydown', onKey, true);
    cleanup.current = end;
  };

  const rows: ReactNode[] = [];
  const walk = (list: SidebarLayoutNode[], depth: number) => {
    for (const node of list) {
      if (node.type === 'folder') {
        const expanded = searching || !node.collapsed;
        rows.push(
          <FolderRow
            key={node.id}
            folder={node}
            depth={depth}
            expanded={expanded}
            renaming={renamingId === node.id}
            dropClass={dropClass(drag, node.id)}
          />,
        );
        if (expanded) walk(node.children, depth + 1);
      } else {
        const profile = byId.get(node.id);
        if (!profile) continue;
        rows.push(
          <ConnectionRow
            key={node.id}
            profile={profile}
            depth={depth}
            needle={needle}
            searchHit={!!matches?.connectionIds.has(node.id)}
            dropClass={dropClass(drag, node.id)}
          />,
        );
      }
    }
  };
  walk(nodes, 0);

  return (
    <div
      ref={treeRef}
      className="connection-tree"
      role="tree"
      aria-label="Connections"
      data-search={search === '' ? undefined : 'on'}
      onPointerDown={onPointerDown}
    >
      {rows}
      {searching && rows.length === 0 ? <p className="tree-no-match">No connection or listed table matches “{search.trim()}”.</p> : null}
      <div className={`tree-end ${drag?.indicator?.position === 'end' ? 'drop-end' : ''}`} aria-hidden />
      {drag ? (
        <div className="tree-drag-label" style={{ left: drag.x + 12, top: drag.y + 8 }}>
          {drag.label}
        </div>
      ) : null}
    </div>
  );
}

function FolderRow({
  folder,
  depth,
  expanded,
  renaming,
  dropClass: drop,
}: {
  folder: FolderNode;
  depth: number;
  expanded: boolean;
  renaming: boolean;
  dropClass: string;
}) {
  const ids = layoutConnectionIds(folder.children);
  const count = ids.length;
  const menu = () => {
    const sessions = profilesStore.getState().sessions;
    const actions = explorerActions({ connection: { id: '', name: folder.name, summary: '' }, folderId: folder.id });
    return folderMenu({ connectionCount: count, connectedIds: ids.filter((id) => sessions[id]) }, actions);
  };
  return (
    <RowContextMenu entries={menu}>
      <TreeRow
        depth={depth}
        expanded={expanded}
        icon={expanded ? <FolderOpen size={14} /> : <Folder size={14} />}
        label={renaming ? <RenameField folder={folder} /> : folder.name}
        trailing={
          <>
            {count > 0 ? String(count) : null}
            <RowMoreButton label={`Actions for folder ${folder.name}`} entries={menu} />
          </>
        }
        className={`folder-row ${drop}`}
        data-layout-id={folder.id}
        data-layout-kind="folder"
        data-layout-label={folder.name}
        data-collapsed={folder.collapsed ? 'true' : 'false'}
        onActivate={renaming ? undefined : () => void toggleFolder(folder.id)}
        onDoubleClick={() => startRename(folder.id)}
      />
    </RowContextMenu>
  );
}

function RenameField({ folder }: { folder: FolderNode }) {
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const finish = (text: string | null) => {
    if (done.current) return;
    done.current = true;
    if (text === null) startRename(null);
    else void renameFolder(folder.id, text);
  };
  return (
    <input
      ref={ref}
      className="tree-rename"
      aria-label="Folder name"
      defaultValue={folder.name}
      data-no-drag=""
      spellCheck={false}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') finish(e.currentTarget.value);
        else if (e.key === 'Escape') finish(null);
      }}
      onBlur={(e) => finish(e.currentTarget.value)}
    />
  );
}

function ConnectionRow({
  profile,
  depth,
  needle,
  searchHit,
  dropClass: drop,
}: {
  profile: ConnectionProfileSummary;
  depth: number;
  needle: string;
  searchHit: boolean;
  dropClass: string;
}) {
  const session = useStore(profilesStore, (s) => s.sessions[profile.id]);
  const sessionId = session?.sessionId ?? null;
  const [expanded, setExpanded] = useState(!!session);
  useEffect(() => {
    if (sessionId) setExpanded(true);
  }, [sessionId]);
  const shownExpanded = !!session && (expanded || (needle !== '' && searchHit));
  const activate = () => {
    if (session) setExpanded(!shownExpanded);
    else void connect(profile.id);
  };
  const menu = () =>
    connectionMenu(!!profilesStore.getState().sessions[profile.id], explorerActions({ connection: connectionRef(profile) }));
  return (
    <>
      <RowContextMenu entries={menu}>
        <TreeRow
          depth={depth}
          expanded={session ? shownExpanded : undefined}
          icon={<ConnectionBadge id={profile.id} name={profile.name} color={profile.color} size="sm" />}
          label={<span className="tree-strong">{profile.name}</span>}
          tooltip={profile.summary}
          className={`connection-row ${drop}`}
          data-layout-id={profile.id}
          data-layout-kind="connection"
          data-layout-label={profile.name}
          trailing={
            <>
              {profile.readOnly ? (
                <span className="tree-lock" title="Read-only: every session starts with default_transaction_read_only">
                  <Lock size={12} aria-label="Read-only" />
                </span>
              ) : null}
              <ConnectionStatus profile={profile} />
              <RowMoreButton label={`Actions for ${profile.name}`} entries={menu} />
            </>
          }
          onActivate={activate}
        />
      </RowContextMenu>
      {session && shownExpanded ? <DatabaseRows ctx={{ connection: connectionRef(profile), session, needle }} depth={depth + 1} /> : null}
    </>
  );
}

export function ConnectionStatus({ profile }: { profile: ConnectionProfileSummary }) {
  const connecting = useStore(profilesStore, (s) => !!s.connecting[profile.id]);
  const version = useStore(profilesStore, (s) => s.sessions[profile.id]?.serverVersion ?? null);
  const error = useStore(profilesStore, (s) => s.connectErrors[profile.id] ?? null);
  if (connecting) return <Loader2 size={13} className="spin" aria-label="Connecting" role="img" />;
  if (version !== null) {
    const text = version === '' ? 'Connected' : `Connected · PostgreSQL ${version}`;
    return <span className="status-dot conn-status-dot" role="img" aria-label={text} title={text} />;
  }
  if (error !== null) {
    return (
      <span className="conn-status-error" title={error}>
        <AlertCircle size={12} aria-hidden />
        <span className="conn-status-label">
          {connectionErrorLabel(error)}
          <span className="sr-only">: {error}</span>
        </span>
        <button
          type="button"
          className="btn btn-ghost btn-size-icon-xs conn-retry"
          aria-label={`Retry connecting to ${profile.name}`}
          title="Retry"
          data-no-drag=""
          onClick={(e) => {
            e.stopPropagation();
            void connect(profile.id);
          }}
        >
          <RotateCw size={12} />
        </button>
      </span>
    );
  }
  return null;
}
