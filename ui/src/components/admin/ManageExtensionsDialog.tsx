// Every extension the server offers for one database: install, update or drop one at a time.

import { Search, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useStore } from 'zustand';
import type { ExtensionAction } from '../../stores/admin/adminActions';
import type { AvailableExtension } from '../../lib/adminRecords';
import { readAvailableExtensions, runExtensionAction } from '../../stores/admin/adminActions';
import { databaseKey, databaseNode, explorerStore } from '../../stores/explorer/explorerStore';
import { profilesStore } from '../../stores/connections/profilesStore';
import type { AdminTarget } from '../../stores/dialogs/dialogStores';
import { DialogFrame } from '../dialogs/DialogFrame';
import { Button } from '../ui/Button';
import { SegmentedControl } from '../ui/SegmentedControl';
import { extensionStatus, extensionStatusLabels, filterExtensions, type ExtensionShow } from './extensionsModel';
import './admin.css';

export default function ManageExtensionsDialog({ target, onClose }: { target: AdminTarget; onClose: () => void }) {
  const { connection, sessionId, database } = target;
  const readOnly = useStore(profilesStore, (s) => s.sessions[connection.id]?.readOnly ?? false);
  const schemas = useStore(explorerStore, (s) => databaseNode(s, databaseKey(connection.id, database)).schemas);
  const [list, setList] = useState<AvailableExtension[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [show, setShow] = useState<ExtensionShow>('all');
  const [installSchema, setInstallSchema] = useState('');
  const [cascade, setCascade] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      setList(await readAvailableExtensions(sessionId, database));
      setError(null);
    } catch (err) {
      setError(String(err));
    }
  }, [sessionId, database]);

  useEffect(() => {
    void load();
  }, [load]);

  const shown = useMemo(() => (list ? filterExtensions(list, search, show) : []), [list, search, show]);

  const act = async (ext: AvailableExtension, action: ExtensionAction) => {
    await runExtensionAction(target, ext, action, () => setBusy(ext.name), load);
    setBusy(null);
  };
  const schemaListId = `ext-schemas-${connection.id}-${database}`;
  const disabled = readOnly || busy !== null;

  return (
    <DialogFrame
      title={`Extensions of ${database}`}
      onClose={onClose}
      width="44rem"
      bodyClassName="admin-dialog-body"
      subheader={
        <div className="admin-band">
          {readOnly ? (
            <div className="admin-warning" role="status">
              {connection.name} is read-only, so extensions can't be installed, updated or dropped here. Edit the connection to allow
              changes.
            </div>
          ) : null}
          <label className="admin-search">
            <Search size={14} aria-hidden />
            <input
              autoFocus
              placeholder="Search by name or description"
              aria-label="Search extensions"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
          </label>
          <SegmentedControl<ExtensionShow>
            label="Show"
            value={show}
            onChange={setShow}
            options={[
              { value: 'all', label: 'All' },
              { value: 'installed', label: 'Installed' },
              { value: 'update', label: 'Updates' },
            ]}
          />
          <label className="switch-label">
            Install into schema
            <input
              className="admin-field"
              placeholder="default"
              aria-label="Schema for new installs"
              spellCheck={false}
              list={schemaListId}
              value={installSchema}
              onChange={(e) => setInstallSchema(e.target.value)}
            />
            <datalist id={schemaListId}>
              {schemas
                .filter((s) => !s.system)
                .map((s) => (
                  <option key={s.name} value={s.name} />
                ))}
            </datalist>
          </label>
          <label className="ext-cascade">
            <input type="checkbox" checked={cascade} onChange={(e) => setCascade(e.target.checked)} />
            <span>
              Drop with <span className="tone-danger">CASCADE</span>{' '}
              <span className="tone-muted">(also drops what depends on the extension)</span>
            </span>
          </label>
        </div>
      }
      footer={
        <>
          <span className="admin-footer-note">{list ? `${shown.length} of ${list.length} extensions` : ''}</span>
          <Button onClick={onClose}>Close</Button>
        </>
      }
    >
      {error ? (
        <div className="activity-error">{error}</div>
      ) : list === null ? (
        <div className="activity-note">Loading…</div>
      ) : shown.length === 0 ? (
        <div className="activity-note">No extension matches.</div>
      ) : (
        <div className="ext-list" role="list" aria-label="Extensions">
          {shown.map((ext) => {
            const status = extensionStatus(ext);
            const label = extensionStatusLabels[status];
            return (
              <div key={ext.name} className="ext-row" role="listitem" data-extension={ext.name}>
                <div className="ext-main">
                  <div>
                    <span className="ext-name">{ext.name}</span>
                    <span className={`ext-status tone-${label.tone}`}>{label.text}</span>
                  </div>
                  <div className="ext-comment" title={ext.comment ?? undefined}>
                    {ext.comment}
                  </div>
                </div>
                <div className="ext-version" title="Installed version, and the version the server offers">
                  <div>
                    {ext.installedVersion === null
                      ? ext.defaultVersion
                      : status === 'update'
                        ? `${ext.installedVersion} → ${ext.defaultVersion}`
                        : ext.installedVersion}
                  </div>
                  {ext.schema ? <div className="tone-muted">in {ext.schema}</div> : null}
                </div>
                <div className="ext-actions">
                  {status === 'available' ? (
                    <Button
                      size="sm"
                      disabled={disabled}
                      onClick={() => void act(ext, { kind: 'install', schema: installSchema.trim() || null })}
                    >
                      {busy === ext.name ? 'Installing…' : 'Install'}
                    </Button>
                  ) : null}
                  {status === 'update' ? (
                    <Button size="sm" disabled={disabled} onClick={() => void act(ext, { kind: 'update' })}>
                      {busy === ext.name ? 'Updating…' : 'Update'}
                    </Button>
                  ) : null}
                  {status !== 'available' ? (
                    <Button
                      variant="ghost"
                      size="icon-sm"
                      className="is-danger-hover"
                      disabled={disabled}
                      title={cascade ? `Drop ${ext.name} with CASCADE` : `Drop ${ext.name}`}
                      aria-label={`Drop ${ext.name}`}
                      onClick={() => void act(ext, { kind: 'drop', cascade })}
                    >
                      <Trash2 size={14} />
                    </Button>
                  ) : null}
                </div>
              </div>
            );
          })}
        </div>
      )}
    </DialogFrame>
  );
}
