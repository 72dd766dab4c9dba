// The dialog in which the user picks the connections the Assistant may read, laid
// out as the sidebar's folders.

import { Folder } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { isLocalProfile, sharedWithAssistant, storedProfilesStore } from '../../stores/assistant/assistantSharing';
import { assistantStore, setAccess } from '../../stores/assistant/assistantStore';
import { profilesStore } from '../../stores/connections/profilesStore';
import { mergeLayout, sidebarLayoutStore, type SidebarLayoutNode } from '../../stores/layout/sidebarLayoutStore';
import type { ConnectionProfileSummary } from '../../lib/types';
import { DialogFrame } from '../dialogs/DialogFrame';
import { Button } from '../ui/Button';
import { ConnectionBadge } from '../ui/ConnectionBadge';

export type AccessNode =
  { type: 'connection'; profile: ConnectionProfileSummary } | { type: 'folder'; id: string; name: string; children: AccessNode[] };

/** The sidebar's tree with each profile once and the filter applied; folders without connections are left out. */
export function accessTree(layout: SidebarLayoutNode[], profiles: ConnectionProfileSummary[], filter: string): AccessNode[] {
  const byId = new Map(profiles.map((p) => [p.id, p]));
  const needle = filter.trim().toLowerCase();
  const matches = (p: ConnectionProfileSummary) => `${p.name} ${p.summary}`.toLowerCase().includes(needle);
  const walk = (nodes: SidebarLayoutNode[], keepAll: boolean): AccessNode[] => {
    const out: AccessNode[] = [];
    for (const node of nodes) {
      if (node.type === 'connection') {
        const profile = byId.get(node.id);
        if (profile && (keepAll || needle === '' || matches(profile))) out.push({ type: 'connection', profile });
      } else {
        const whole = keepAll || (needle !== '' && node.name.toLowerCase().includes(needle));
        const children = walk(node.children, whole);
        if (connectionsIn(children).length > 0) out.push({ type: 'folder', id: node.id, name: node.name, children });
      }
    }
    return out;
  };
  return walk(
    mergeLayout(
      layout,
      profiles.map((p) => p.id),
    ),
    false,
  );
}

export function connectionsIn(nodes: AccessNode[]): string[] {
  return nodes.flatMap((n) => (n.type === 'connection' ? [n.profile.id] : connectionsIn(n.children)));
}

function TriCheck({ ids, label }: { ids: string[]; label: string }) {
  const ref = useRef<HTMLInputElement>(null);
  const allowed = ids.filter((id) => sharedWithAssistant(id)).length;
  const all = ids.length > 0 && allowed === ids.length;
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = allowed > 0 && !all;
  });
  return (
    <input ref={ref} type="checkbox" aria-label={label} checked={all} disabled={ids.length === 0} onChange={() => setAccess(ids, !all)} />
  );
}

function Rows({ nodes, depth }: { nodes: AccessNode[]; depth: number }) {
  return (
    <>
      {nodes.map((node) => {
        const indent = { paddingLeft: 8 + 20 * depth };
        if (node.type === 'folder') {
          const ids = connectionsIn(node.children);
          return (
            <div key={node.id}>
              <div className="access-row" style={indent}>
                <TriCheck ids={ids} label={`All in ${node.name}`} />
                <Folder size={13} aria-hidden />
                <span className="access-name">{node.name}</span>
                <span className="console-toolbar-spacer" />
                <span className="assistant-muted">
                  {ids.filter((id) => sharedWithAssistant(id)).length} of {ids.length}
                </span>
              </div>
              <Rows nodes={node.children} depth={depth + 1} />
            </div>
          );
        }
        const p = node.profile;
        return (
          <label key={p.id} className="access-row" style={indent}>
            <input type="checkbox" checked={sharedWithAssistant(p.id)} onChange={(e) => setAccess([p.id], e.target.checked)} />
            <ConnectionBadge id={p.id} name={p.name} color={p.color} size="sm" />
            <span className="access-name">{p.name}</span>
            <span className="access-summary data-text" title={p.summary}>
              {p.summary}
            </span>
            {isLocalProfile(p.id) ? <span className="assistant-muted">This computer</span> : null}
          </label>
        );
      })}
    </>
  );
}

export function ConnectionAccessDialog({ onClose }: { onClose: () => void }) {
  const profiles = useStore(profilesStore, (s) => s.profiles);
  const layout = useStore(sidebarLayoutStore, (s) => s.root);
  useStore(assistantStore, (s) => s.access);
  useStore(storedProfilesStore, (s) => s.profiles);
  const [filter, setFilter] = useState('');
  const tree = accessTree(layout, profiles, filter);
  const shown = connectionsIn(tree);
  const allowed = profiles.filter((p) => sharedWithAssistant(p.id)).length;
  const typed = filter.trim() !== '';
  return (
    <DialogFrame
      title="Connections the Assistant may read"
      onClose={onClose}
      width="640px"
      subheader={
        <div className="access-band">
          <input
            className="field-input"
            autoFocus
            value={filter}
            placeholder="Filter by name, address or folder"
            aria-label="Filter connections"
            onChange={(e) => setFilter(e.target.value)}
          />
          <div className="access-band-line">
            <label className="access-all">
              <TriCheck ids={shown} label={typed ? 'Select all shown' : 'Select all'} />
              {typed ? 'Select all shown' : 'Select all'}
            </label>
            <span className="console-toolbar-spacer" />
            <span className="assistant-muted">
              {allowed} of {profiles.length} allowed
            </span>
          </div>
        </div>
      }
      footer={
        <>
          <span className="assistant-muted">Connection strings and passwords never reach the agent.</span>
          <span className="console-toolbar-spacer" />
          <Button variant="primary" onClick={onClose}>
            Done
          </Button>
        </>
      }
    >
      <div className="access-tree">
        {tree.length === 0 ? (
          <p className="assistant-muted">{profiles.length === 0 ? 'No saved connections yet.' : `Nothing matches "${filter.trim()}".`}</p>
        ) : (
          <Rows nodes={tree} depth={0} />
        )}
      </div>
    </DialogFrame>
  );
}
