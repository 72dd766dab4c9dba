// The side-bar list of saved scripts; a click opens one in a new console.

import { FileCode2, RefreshCw } from 'lucide-react';
import { useEffect } from 'react';
import { useStore } from 'zustand';
import { tabsStore } from '../../stores/tabs/tabsStore';
import { open, refresh, savedScriptsStore, scriptFolder } from '../../stores/scripts/savedScriptsStore';
import { Button } from '../ui/Button';
import { KeyHint } from '../ui/KeyHint';
import './scripts.css';

export function SavedScriptsPanel() {
  const saved = useStore(savedScriptsStore, (s) => s.saved);
  const listError = useStore(savedScriptsStore, (s) => s.listError);
  const activeTabId = useStore(tabsStore, (s) => s.activeTabId);
  const currentPath = useStore(savedScriptsStore, (s) => (activeTabId ? (s.files[activeTabId]?.path ?? null) : null));
  useEffect(() => {
    void refresh();
  }, []);
  return (
    <section className="panel-section scripts-panel" aria-label="Saved scripts">
      <div className="scripts-head">
        <h2 className="panel-title">Saved scripts</h2>
        <Button size="icon-sm" variant="ghost" title="Refresh" aria-label="Refresh saved scripts" onClick={() => void refresh()}>
          <RefreshCw size={13} />
        </Button>
      </div>
      {listError ? (
        <div className="scripts-error text-danger" title={listError}>
          {listError}
        </div>
      ) : null}
      {saved.length === 0 ? (
        <div className="scripts-empty">No saved scripts yet.</div>
      ) : (
        <ul className="scripts-list" aria-label="Saved scripts">
          {saved.map((entry) => {
            const current = entry.path === currentPath;
            return (
              <li key={entry.path}>
                <button
                  type="button"
                  className={`scripts-row ${current ? 'is-current' : ''}`}
                  aria-current={current || undefined}
                  title={entry.path}
                  onClick={() => void open(entry)}
                >
                  <FileCode2 size={13} aria-hidden />
                  <span className="scripts-name">{entry.name}</span>
                  <span className="scripts-folder">{scriptFolder(entry.path)}</span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <p className="scripts-note">
        Opening a script starts a console on the database in view. <KeyHint keys="Ctrl S" /> saves the console you are in; scripts saved
        without a location land in <span className="data-text">~/pelmora-scripts</span>.
      </p>
    </section>
  );
}
