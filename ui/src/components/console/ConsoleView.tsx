// A console: toolbar, then the editor and the output in a split. Also the SQL view
// of a table tab, keyed by the table tab's id.

import { lazy, Suspense, useCallback, useEffect, useMemo, useRef } from 'react';
import { useStore } from 'zustand';
import { assistantStore, getAssistant } from '../../stores/assistant/assistantStore';
import { profilesStore } from '../../stores/connections/profilesStore';
import type { Tab } from '../../stores/tabs/tabsStore';
import {
  activeConsole,
  cancel,
  consoleOf,
  consolesStore,
  consoleTemplate,
  errorOffset,
  explain,
  run,
} from '../../stores/consoles/consolesStore';
import { save } from '../../stores/scripts/savedScriptsStore';
import { setConsoleSplit, uiStore } from '../../stores/layout/uiStore';
import { SplitPane } from '../ui/SplitPane';
import { InlineAssistBar } from '../assistant/InlineAssistBar';
import type { ConsoleCodeEditor } from './ConsoleEditor';
import { ConsoleOutput } from './ConsoleOutput';
import { ConsoleToolbar } from './ConsoleToolbar';
import { explainTextOf, runAllRequestOf, runRequestOf, type RunRequest } from './runRequest';
import './console.css';

const ConsoleEditor = lazy(() => import('./ConsoleEditor'));

/** Ctrl+S saves the active console, Ctrl+Shift+S saves it as a new file. */
function useSaveKeys(tabId: string) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== 's') return;
      if (activeConsole()?.key !== tabId) return;
      e.preventDefault();
      e.stopPropagation();
      void save(e.shiftKey);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [tabId]);
}

export function ConsoleView({ tab }: { tab: Tab }) {
  const session = useStore(profilesStore, (s) => s.sessions[tab.connection.id] ?? null);
  const script = useStore(consolesStore, (s) => consoleOf(s, tab.id).script) ?? consoleTemplate(tab);
  const runAnswer = useStore(consolesStore, (s) => consoleOf(s, tab.id).run);
  const ranFrom = useStore(consolesStore, (s) => consoleOf(s, tab.id).ranFrom);
  const layout = useStore(uiStore, (s) => s.consoleLayout);
  const ratio = useStore(uiStore, (s) => s.consoleSplit[s.consoleLayout]);
  const editor = useRef<ConsoleCodeEditor | null>(null);
  const reviewOriginal = useStore(assistantStore, (s) => {
    const ask = s.inline[tab.id];
    return ask?.kind === 'script' && ask.state === 'review' && ask.proposal !== null ? ask.original : null;
  });
  const reviewText = useStore(assistantStore, (s) => {
    const ask = s.inline[tab.id];
    return ask?.kind === 'script' && ask.state === 'review' ? ask.proposal : null;
  });
  const proposal = useMemo(
    () => (reviewOriginal !== null && reviewText !== null ? { original: reviewOriginal, text: reviewText } : null),
    [reviewOriginal, reviewText],
  );
  useSaveKeys(tab.id);

  const errorAt = useMemo(() => {
    const offset = errorOffset({ ...consoleOf(consolesStore.getState(), tab.id), run: runAnswer, ranFrom });
    return offset === null ? null : { offset };
  }, [runAnswer, ranFrom, tab.id]);

  const sessionId = session?.sessionId ?? null;
  const onRun = useCallback(
    (request: RunRequest) => {
      // While the Assistant rewrites this SQL, nothing runs.
      if (!sessionId || getAssistant().inline[tab.id]?.kind === 'script') return;
      void run(tab.id, sessionId, tab.database, request.sql, request.caret, request.from);
    },
    [sessionId, tab.id, tab.database],
  );
  const onEditor = useCallback((e: ConsoleCodeEditor | null) => {
    editor.current = e;
  }, []);

  if (!session) return null;

  const wholeScript = (): RunRequest => ({
    sql: consoleOf(consolesStore.getState(), tab.id).script ?? consoleTemplate(tab),
    caret: null,
    from: 0,
  });
  const actions = {
    run: () => onRun((editor.current && runRequestOf(editor.current)) ?? wholeScript()),
    runAll: () => onRun((editor.current && runAllRequestOf(editor.current)) ?? wholeScript()),
    cancel: () => cancel(tab.id),
    explain: (analyze: boolean) => {
      const request = (editor.current && runRequestOf(editor.current)) ?? wholeScript();
      const text = explainTextOf(request);
      if (text !== '') void explain(tab.id, session.sessionId, tab.database, text, analyze);
    },
  };

  return (
    <div className="console-view" data-console={tab.id}>
      <ConsoleToolbar tab={tab} actions={actions} />
      <InlineAssistBar tab={tab} kind="script" />
      <div className="console-split">
        <SplitPane
          direction={layout === 'side' ? 'horizontal' : 'vertical'}
          ratio={ratio}
          onChange={(r) => setConsoleSplit(layout, r)}
          defaultRatio={0.6}
          label="Resize editor and output"
          first={
            <Suspense fallback={<div className="console-editor-placeholder" />}>
              <ConsoleEditor consoleKey={tab.id} script={script} onRun={onRun} onEditor={onEditor} errorAt={errorAt} proposal={proposal} />
            </Suspense>
          }
          second={<ConsoleOutput tabId={tab.id} exportName={`${tab.kind === 'table' ? tab.table : tab.database}-result`} />}
        />
      </div>
    </div>
  );
}

export default ConsoleView;
