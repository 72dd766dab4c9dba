// Writes every saved profile to a JSON file of the program's own, and imports
// profiles from such a file or from pgAdmin 4's servers.json.

import { useState } from 'react';
import { openFileDialog, saveFileDialog } from '../../lib/bridge';
import { formatCount } from '../../lib/format';
import type { ConnectionsImportResult, ImportPreviewEntry } from '../../lib/types';
import { exportProfiles, importProfiles, previewProfilesImport } from '../../stores/connections/profilesStore';
import { DialogFrame } from '../dialogs/DialogFrame';
import { Button } from '../ui/Button';
import { SectionTitle } from '../ui/Field';
import './connections.css';

const JSON_FILTER = [{ name: 'JSON', extensions: ['json'] }];

export interface PendingImport {
  path: string;
  entries: ImportPreviewEntry[];
  selected: Set<number>;
}

export function importable(entry: ImportPreviewEntry): boolean {
  return entry.error === null;
}

/** Every importable entry that is not saved already. */
export function initialSelection(entries: ImportPreviewEntry[]): Set<number> {
  return new Set(entries.filter((e) => importable(e) && !e.exists).map((e) => e.index));
}

export function allSelected(pending: PendingImport): boolean {
  const candidates = pending.entries.filter(importable);
  return candidates.length > 0 && candidates.every((e) => pending.selected.has(e.index));
}

export function connectionsCount(verb: string, n: number): string {
  return `${verb} ${formatCount(n)} ${n === 1 ? 'connection' : 'connections'}`;
}

export function ConnectionsImportExportDialog({ onClose }: { onClose: () => void }) {
  const [includeSecrets, setIncludeSecrets] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [exportedCount, setExportedCount] = useState<number | null>(null);
  const [pending, setPending] = useState<PendingImport | null>(null);
  const [importResult, setImportResult] = useState<ConnectionsImportResult | null>(null);

  const runExport = async () => {
    const path = await saveFileDialog({ defaultPath: 'connections.json', filters: JSON_FILTER });
    if (!path) return;
    setBusy(true);
    setError(null);
    setExportedCount(null);
    try {
      const result = await exportProfiles(path, includeSecrets);
      setExportedCount(result.exported);
    } catch (err) {
      setError(String(err));
    } finally {
      setBusy(false);
    }
  };

  const choose = async () => {
    const path = await openFileDialog({ filters: JSON_FILTER });
    if (!path) return;
    setBusy(true);
    setError(null);
    setImportResult(null);
    try {
      const entries = await previewProfilesImport(path);
      setPending({ path, entries, selected: initialSelection(entries) });
    } catch (err) {
      setError(String(err));
    } finally {
      setBusy(false);
    }
  };

  const runImport = async () => {
    if (!pending) return;
    setBusy(true);
    setError(null);
    try {
      const selected = [...pending.selected].sort((a, b) => a - b);
      const result = await importProfiles(pending.path, selected);
      setImportResult(result);
      setPending(null);
    } catch (err) {
      setError(String(err));
    } finally {
      setBusy(false);
    }
  };

  const toggleEntry = (index: number) => {
    if (!pending) return;
    const selected = new Set(pending.selected);
    if (selected.has(index)) selected.delete(index);
    else selected.add(index);
    setPending({ ...pending, selected });
  };

  const toggleAll = () => {
    if (!pending) return;
    const selected = allSelected(pending) ? new Set<number>() : new Set(pending.entries.filter(importable).map((e) => e.index));
    setPending({ ...pending, selected });
  };

  return (
    <DialogFrame
      title="Import and export connections"
      onClose={onClose}
      width="36rem"
      footer={
        <>
          <span className="conn-footer-error text-danger" title={error ?? undefined}>
            {error}
          </span>
          <Button onClick={onClose}>Close</Button>
          {pending ? (
            <Button variant="primary" disabled={busy || pending.selected.size === 0} onClick={() => void runImport()}>
              {connectionsCount('Import', pending.selected.size)}
            </Button>
          ) : null}
        </>
      }
    >
      <div className="conn-io">
        <p className="conn-io-intro">
          Exports Pelmora&apos;s own JSON. Import reads that, and pgAdmin 4&apos;s servers.json (File &gt; Export servers in pgAdmin).
        </p>
        <section className="conn-io-section" aria-label="Export">
          <SectionTitle>Export</SectionTitle>
          <label className="conn-check">
            <input type="checkbox" checked={includeSecrets} disabled={busy} onChange={(e) => setIncludeSecrets(e.target.checked)} />
            <span>Include passwords (plaintext) in the exported file</span>
          </label>
          {includeSecrets ? (
            <p className="text-warn conn-io-line">The file will contain plaintext credentials - store it somewhere safe.</p>
          ) : null}
          <div className="conn-io-actions">
            <Button disabled={busy} onClick={() => void runExport()}>
              Export to file...
            </Button>
            {exportedCount !== null ? <span className="text-ok">{connectionsCount('Exported', exportedCount)}.</span> : null}
          </div>
        </section>
        <section className="conn-io-section" aria-label="Import">
          <SectionTitle>Import</SectionTitle>
          <p className="conn-io-line">
            Import a Pelmora export, or pgAdmin 4&apos;s servers.json. pgAdmin doesn&apos;t export passwords: add them by editing each
            connection.
          </p>
          <div className="conn-io-actions">
            <Button disabled={busy} onClick={() => void choose()}>
              {pending ? 'Choose another file...' : 'Choose file...'}
            </Button>
          </div>
          {pending ? <PreviewList pending={pending} onToggle={toggleEntry} onToggleAll={toggleAll} /> : null}
          {importResult ? (
            <div className="conn-io-result" role="status">
              <p>{connectionsCount('Imported', importResult.imported)}.</p>
              {importResult.warnings.length > 0 ? (
                <ul className="text-warn">
                  {importResult.warnings.map((w, i) => (
                    <li key={i}>{w}</li>
                  ))}
                </ul>
              ) : null}
              {importResult.errors.length > 0 ? (
                <ul className="text-danger">
                  {importResult.errors.map((e, i) => (
                    <li key={i}>{e}</li>
                  ))}
                </ul>
              ) : null}
            </div>
          ) : null}
        </section>
      </div>
    </DialogFrame>
  );
}

function PreviewList({
  pending,
  onToggle,
  onToggleAll,
}: {
  pending: PendingImport;
  onToggle: (i: number) => void;
  onToggleAll: () => void;
}) {
  const anyImportable = pending.entries.some(importable);
  return (
    <div className="conn-preview">
      <label className="conn-check conn-preview-head">
        <input type="checkbox" checked={allSelected(pending)} disabled={!anyImportable} onChange={onToggleAll} />
        <span>Select all</span>
        <span className="conn-preview-count">
          {pending.selected.size} of {pending.entries.length} selected
        </span>
      </label>
      <ul className="conn-preview-list">
        {pending.entries.map((entry) => (
          <li key={entry.index} className="conn-preview-entry">
            <label className="conn-check">
              <input
                type="checkbox"
                checked={pending.selected.has(entry.index)}
                disabled={!importable(entry)}
                onChange={() => onToggle(entry.index)}
              />
              <span className="conn-preview-name">{entry.name === '' ? '(unnamed)' : entry.name}</span>
              {entry.exists ? <span className="conn-badge-text">already saved</span> : null}
              {entry.warning && !entry.error ? <span className="conn-badge-text is-warn">needs attention</span> : null}
              {entry.error ? <span className="conn-badge-text is-danger">can&apos;t import</span> : null}
            </label>
            <div className="conn-preview-detail">
              {entry.address ? <div className="data-text">{entry.address}</div> : null}
              {entry.warning ? <div className="text-warn">{entry.warning}</div> : null}
              {entry.error ? <div className="text-danger">Can&apos;t import: {entry.error}</div> : null}
            </div>
          </li>
        ))}
      </ul>
    </div>
  );
}

export default ConnectionsImportExportDialog;
