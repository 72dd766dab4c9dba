// The console's toolbar: target, file, transaction mode and state, layout, Explain,
// Save, and Run or Cancel.

import { Check, ChevronDown, Columns2, Database, FileCode2, Play, PlayCircle, Rows2, Save, Search, Sparkles, Square } from 'lucide-react';
import { useStore } from 'zustand';
import { askInline } from '../../stores/assistant/assistantInline';
import { assistantStore } from '../../stores/assistant/assistantStore';
import { profilesStore } from '../../stores/connections/profilesStore';
import { switchConsoleDatabase, type Tab } from '../../stores/tabs/tabsStore';
import { consoleOf, consolesStore, consoleTemplate, endTransaction, patchConsole, setTxMode } from '../../stores/consoles/consolesStore';
import { confirmAction } from '../../stores/dialogs/dialogStores';
import { detach, savedScriptsStore, save } from '../../stores/scripts/savedScriptsStore';
import { setConsoleLayout, uiStore } from '../../stores/layout/uiStore';
import { Button } from '../ui/Button';
import { ConnectionBadge } from '../ui/ConnectionBadge';
import { KeyHint } from '../ui/KeyHint';
import { MoreMenu } from '../ui/Menus';
import { SegmentedControl } from '../ui/SegmentedControl';
import { useWidth } from './useWidth';

export interface ToolbarActions {
  run: () => void;
  runAll: () => void;
  explain: (analyze: boolean) => void;
  cancel: () => void;
}

export function ConsoleToolbar({ tab, actions }: { tab: Tab; actions: ToolbarActions }) {
  const [ref, width] = useWidth<HTMLDivElement>();
  const record = useStore(consolesStore, (s) => consoleOf(s, tab.id));
  const session = useStore(profilesStore, (s) => s.sessions[tab.connection.id] ?? null);
  const binding = useStore(savedScriptsStore, (s) => s.files[tab.id] ?? null);
  const saving = useStore(savedScriptsStore, (s) => s.saving);
  const saveError = useStore(savedScriptsStore, (s) => s.saveError);
  const layout = useStore(uiStore, (s) => s.consoleLayout);
  const scriptAsk = useStore(assistantStore, (s) => s.inline[tab.id]?.kind === 'script');
  const color = useStore(profilesStore, (s) => s.profiles.find((p) => p.id === tab.connection.id)?.color ?? null);
  const template = consoleTemplate(tab);
  const dirty = (record.script ?? template) !== (binding ? binding.savedContent : template);
  if (!session) return null;
  const sessionId = session.sessionId;

  const target = `Runs against ${tab.database} on ${tab.connection.name} (${tab.connection.summary})`;
  const canSwitch = tab.kind === 'console' && session.databases.length > 0;
  const targetContent = (
    <>
      <ConnectionBadge id={tab.connection.id} name={tab.connection.name} color={color} size="dot" />
      <Database size={13} aria-hidden />
      <span className="console-target-db">{tab.database}</span>
      {tab.kind === 'console' && width >= 1000 ? <span className="console-target-conn">on {tab.connection.name}</span> : null}
    </>
  );

  const chooseMode = async (mode: 'auto' | 'manual') => {
    if (mode === record.txMode) return;
    if (mode === 'auto' && record.tx === 'active') {
      const commit = await confirmAction({
        title: 'A transaction is open',
        message: 'Commit it before switching to auto-commit? Cancel keeps it open; you can still commit or roll back.',
        confirmLabel: 'Commit',
      });
      if (commit) await endTransaction(tab.id, sessionId, tab.database, 'COMMIT');
      patchConsole(tab.id, { txMode: 'auto' });
      return;
    }
    await setTxMode(tab.id, sessionId, tab.database, mode);
  };

  const inTx = record.tx === 'active' || record.tx === 'failed';
  const fileName = binding?.name ?? 'untitled.sql';

  return (
    <div ref={ref} className="console-toolbar" role="toolbar" aria-label="Console">
      {canSwitch ? (
        <MoreMenu
          label="Run against"
          entries={() => [
            { heading: 'Run against' },
            ...session.databases.map((d) => ({
              label: d.name,
              icon: d.name === tab.database ? <Check size={13} /> : undefined,
              onSelect: () => switchConsoleDatabase(tab.id, d.name),
            })),
          ]}
          trigger={
            <button type="button" className="console-target is-menu" title={`${target}. Click to switch databases`}>
              {targetContent}
              <ChevronDown size={12} aria-hidden />
            </button>
          }
        />
      ) : (
        <span className="console-target" title={target}>
          {targetContent}
        </span>
      )}
      <span className="console-file" title={binding?.path ?? 'Not saved yet'}>
        <FileCode2 size={13} aria-hidden />
        <span>{fileName}</span>
        {dirty ? <span className="console-dirty" aria-label="Unsaved changes" title="Unsaved changes" /> : null}
      </span>
      {binding ? (
        <Button
          variant="ghost"
          size="sm"
          title={`Stop saving to ${binding.name} - the next save asks for a file`}
          onClick={() => detach(tab.id)}
        >
          Stop saving to {binding.name}
        </Button>
      ) : null}
      {tab.kind === 'console' && tab.fromAssistant ? (
        <span className="console-badge" title="Written by the Assistant">
          from Assistant
        </span>
      ) : null}
      {saveError ? (
        <span className="console-save-failed text-danger" title={saveError}>
          Save failed
        </span>
      ) : null}
      <span className="console-toolbar-spacer" />
      {!session.poolerMode && width >= 900 ? (
        <div className="segmented" role="group" aria-label="Transaction mode">
          <button
            type="button"
            className={`segment ${record.txMode === 'auto' ? 'is-current' : ''}`}
            aria-pressed={record.txMode === 'auto'}
            title="Each statement commits on its own"
            onClick={() => void chooseMode('auto')}
          >
            Auto-commit
          </button>
          <button
            type="button"
            className={`segment ${record.txMode === 'manual' ? 'is-current' : ''}`}
            aria-pressed={record.txMode === 'manual'}
            title="Statements run in a transaction until you commit or roll back"
            onClick={() => void chooseMode('manual')}
          >
            Manual
          </button>
        </div>
      ) : null}
      {inTx ? (
        <span className="console-tx">
          <span className={`grid-dot ${record.tx === 'failed' ? 'dot-danger' : 'dot-warn'}`} aria-hidden />
          <span
            className={width < 1150 ? 'sr-only' : undefined}
            title={record.tx === 'active' ? 'Changes wait for COMMIT' : 'A statement failed; only ROLLBACK works now'}
          >
            {record.tx === 'active' ? 'In transaction' : 'Transaction failed'}
          </span>
          <Button size="sm" onClick={() => void endTransaction(tab.id, sessionId, tab.database, 'ROLLBACK')}>
            Rollback
          </Button>
          {record.tx === 'active' ? (
            <Button size="sm" onClick={() => void endTransaction(tab.id, sessionId, tab.database, 'COMMIT')}>
              Commit
            </Button>
          ) : null}
        </span>
      ) : null}
      {width >= 980 ? (
        <SegmentedControl
          label="Console layout"
          iconOnly
          value={layout}
          onChange={setConsoleLayout}
          options={[
            { value: 'stacked', label: 'Stacked', title: 'Editor above output', icon: <Rows2 size={13} /> },
            { value: 'side', label: 'Side by side', title: 'Editor and output side by side', icon: <Columns2 size={13} /> },
          ]}
        />
      ) : null}
      <Button size="sm" title="Ask the Assistant to change this SQL (Ctrl I)" onClick={() => askInline(tab.id)}>
        <Sparkles size={13} aria-hidden />
        {width >= 860 ? <span>Ask</span> : null}
      </Button>
      <MoreMenu
        label="Explain"
        align="end"
        entries={() => [
          { label: 'Explain (plan only, nothing runs)', onSelect: () => actions.explain(false) },
          { label: 'Explain analyze (runs it, then rolls back)', onSelect: () => actions.explain(true) },
        ]}
        trigger={
          <button type="button" className="btn btn-secondary btn-size-sm" title="Show the plan of the statement at the caret">
            <Search size={13} aria-hidden />
            {width >= 760 ? <span>Explain</span> : null}
          </button>
        }
      />
      <Button size="sm" disabled={saving} title="Save (Ctrl S). Save as a new file: Ctrl Shift S" onClick={() => void save()}>
        <Save size={13} aria-hidden />
        {width >= 760 ? <span>Save</span> : null}
      </Button>
      {record.running ? (
        <Button size="sm" variant="destructive" onClick={actions.cancel}>
          <Square size={12} aria-hidden />
          <span>Cancel</span>
        </Button>
      ) : (
        <>
          <Button size="sm" title="Run every statement (Ctrl Shift ⏎)" onClick={actions.runAll}>
            <PlayCircle size={13} aria-hidden />
            {width >= 700 ? <span>Run all</span> : null}
          </Button>
          <Button
            size="sm"
            variant={scriptAsk ? 'secondary' : 'primary'}
            disabled={scriptAsk}
            title={scriptAsk ? 'Accept or reject the proposal first' : 'Run the statement at the caret, or the selection (Ctrl ⏎)'}
            onClick={actions.run}
          >
            <Play size={13} aria-hidden />
            <span>Run</span>
            <KeyHint keys="Ctrl ⏎" />
          </Button>
        </>
      )}
    </div>
  );
}
