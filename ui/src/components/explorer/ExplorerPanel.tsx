// The Explorer side panel: every saved connection in the user's folders, the
// search box, and each live connection's catalog.

import { AlertTriangle, ArrowDownUp, FolderPlus, Plus } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { useStore } from 'zustand';
import { explorerStore } from '../../stores/explorer/explorerStore';
import { connectionRef, loadSecretBackendInfo, profilesStore, refreshProfiles, sessionIdFor } from '../../stores/connections/profilesStore';
import { openTable } from '../../stores/tabs/tabsStore';
import { createFolder, loadSidebarLayout, sidebarLayoutStore, syncLayout } from '../../stores/layout/sidebarLayoutStore';
import { setConnectionDialog, setImportExportOpen } from '../../stores/layout/uiStore';
import { Button } from '../ui/Button';
import { ConnectionTree } from './ConnectionTree';
import { searchNeedle, treeSearchMatches } from './treeModel';
import './explorer.css';

function Banner({ text }: { text: string }) {
  return (
    <div className="explorer-banner" role="status" title={text}>
      <AlertTriangle size={13} aria-hidden />
      <span className="explorer-banner-text">{text}</span>
    </div>
  );
}

export function ExplorerPanel() {
  const profiles = useStore(profilesStore, (s) => s.profiles);
  const profilesLoaded = useStore(profilesStore, (s) => s.profilesLoaded);
  const secretWarning = useStore(profilesStore, (s) => s.secretBackend?.warning ?? null);
  const layoutLoaded = useStore(sidebarLayoutStore, (s) => s.loaded);
  const layoutError = useStore(sidebarLayoutStore, (s) => s.error);
  const schemas = useStore(explorerStore, (s) => s.schemas);
  const [search, setSearch] = useState('');

  useEffect(() => {
    // The page asks for the profiles as it starts; the panel asks only when that has not happened or failed.
    const { profilesLoaded: loaded, loading } = profilesStore.getState();
    if (!loaded && !loading) void refreshProfiles();
    void loadSecretBackendInfo();
    void loadSidebarLayout();
  }, []);

  const idList = profiles.map((p) => p.id).join('\n');
  useEffect(() => {
    if (profilesLoaded && layoutLoaded) void syncLayout(idList === '' ? [] : idList.split('\n'));
  }, [profilesLoaded, layoutLoaded, idList]);

  const matches = useMemo(() => treeSearchMatches(search, schemas), [search, schemas]);

  const openFirstMatch = () => {
    const first = matches?.first;
    if (!first) return;
    const sessionId = sessionIdFor(first.connectionId);
    const profile = profilesStore.getState().profiles.find((p) => p.id === first.connectionId);
    if (!sessionId || !profile) return;
    void openTable(sessionId, connectionRef(profile), first.database, first.schema, first.table, first.kind);
  };

  return (
    <section className="explorer" aria-label="Explorer">
      <header className="explorer-header">
        <h2 className="panel-title explorer-title">Explorer</h2>
        <Button variant="ghost" size="icon-sm" aria-label="New folder" title="New folder" onClick={() => void createFolder(null)}>
          <FolderPlus size={14} />
        </Button>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label="Import or export connections"
          title="Import / export connections"
          onClick={() => setImportExportOpen(true)}
        >
          <ArrowDownUp size={14} />
        </Button>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label="New connection"
          title="New connection (Ctrl N)"
          onClick={() => setConnectionDialog({ mode: 'new' })}
        >
          <Plus size={14} />
        </Button>
      </header>
      <div className="explorer-search">
        <input
          type="search"
          className="explorer-search-input"
          placeholder="Search connections and tables"
          aria-label="Search connections and tables"
          spellCheck={false}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              openFirstMatch();
            } else if (e.key === 'Escape') {
              e.preventDefault();
              setSearch('');
            }
          }}
        />
      </div>
      {secretWarning ? <Banner text={secretWarning} /> : null}
      {layoutError ? <Banner text={layoutError} /> : null}
      <div className="explorer-scroll" data-tree-scroll="">
        {profilesLoaded && profiles.length === 0 ? (
          <div className="explorer-empty">
            <p>No connections yet. Add one to browse its databases.</p>
            <Button variant="primary" onClick={() => setConnectionDialog({ mode: 'new' })}>
              New connection
            </Button>
          </div>
        ) : (
          <ConnectionTree search={search} needle={searchNeedle(search)} matches={matches} />
        )}
      </div>
    </section>
  );
}
