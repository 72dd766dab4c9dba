// The Extensions folder of a database: the installed extensions.

import { Folder, FolderOpen, Puzzle } from 'lucide-react';
import { useEffect } from 'react';
import { useStore } from 'zustand';
import { databaseKey } from '../../stores/explorer/explorerStore';
import { openExtensions } from '../../stores/dialogs/dialogStores';
import { ensureExtensionList, extensionListStore, toggleExtensionList } from '../../stores/explorer/extensionListStore';
import { explorerActions } from '../../stores/explorer/explorerActions';
import type { CatalogContext } from './CatalogRows';
import { extensionMenu, extensionsFolderMenu } from './explorerMenus';
import { RowContextMenu } from './RowMenus';
import { TreeNote, TreeRow } from './TreeRow';

export function ExtensionsFolder({ ctx, database, depth }: { ctx: CatalogContext; database: string; depth: number }) {
  const { connection, session } = ctx;
  const node = useStore(extensionListStore, (s) => s.nodes[databaseKey(connection.id, database)]);
  useEffect(() => {
    void ensureExtensionList(connection.id, session.sessionId, database);
  }, [connection.id, session.sessionId, database]);
  const current = !!node && node.sessionId === session.sessionId;
  const expanded = node?.expanded ?? false;
  const target = { connection, sessionId: session.sessionId, database };
  const actions = () => explorerActions({ connection, database });
  return (
    <>
      <RowContextMenu entries={() => extensionsFolderMenu(database, actions())}>
        <TreeRow
          depth={depth}
          expanded={expanded}
          icon={expanded ? <FolderOpen size={14} /> : <Folder size={14} />}
          label="Extensions"
          trailing={current && node.loaded ? String(node.items.length) : null}
          onActivate={() => toggleExtensionList(connection.id, database)}
        />
      </RowContextMenu>
      {expanded ? (
        <>
          {node?.error ? (
            <TreeNote depth={depth + 1} error>
              {node.error}
            </TreeNote>
          ) : !current || !node.loaded ? (
            <TreeNote depth={depth + 1}>Loading…</TreeNote>
          ) : node.items.length === 0 ? (
            <TreeNote depth={depth + 1}>None installed</TreeNote>
          ) : null}
          {current
            ? node.items.map((ext) => (
                <RowContextMenu key={ext.name} entries={() => extensionMenu(ext.name, actions())}>
                  <TreeRow
                    depth={depth + 1}
                    icon={<Puzzle size={14} />}
                    label={ext.name}
                    trailing={ext.version}
                    tooltip={`${ext.name} ${ext.version} in ${ext.schema}${ext.comment ? `: ${ext.comment}` : ''}`}
                    onActivate={() => openExtensions(target)}
                  />
                </RowContextMenu>
              ))
            : null}
        </>
      ) : null}
    </>
  );
}
