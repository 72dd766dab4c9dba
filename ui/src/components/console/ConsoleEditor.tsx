// The code editor of a console, loaded on first use with the code-editor bundle.

import { useEffect, useRef } from 'react';
import { useStore } from 'zustand';
import { profilesStore } from '../../stores/connections/profilesStore';
import { tabsStore } from '../../stores/tabs/tabsStore';
import { setScript } from '../../stores/consoles/consolesStore';
import { themeStore } from '../../stores/layout/themeStore';
import { monaco, nextBindingKey } from './monacoSetup';
import { runAllRequestOf, runRequestOf, type RunRequest } from './runRequest';
import { registerCompletionContext } from './sqlCompletionProvider';
import { lineDiff } from '../assistant/proposalSummaries';
import './ConsoleEditor.css';

export type ConsoleCodeEditor = monaco.editor.IStandaloneCodeEditor;

export interface ConsoleEditorProps {
  consoleKey: string;
  script: string;
  onRun: (request: RunRequest) => void;
  onEditor: (editor: ConsoleCodeEditor | null) => void;
  /** Where the server reported an error; a new object for each run, null for none. */
  errorAt: { offset: number } | null;
  /** An Assistant proposal under review: shown read-only in place of the script, its added lines marked. */
  proposal?: { original: string; text: string } | null;
}

const themeName = (id: string) => (id === 'light' ? 'pelmora-light' : 'pelmora-dark');

export default function ConsoleEditor({ consoleKey, script, onRun, onEditor, errorAt, proposal = null }: ConsoleEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const editorRef = useRef<ConsoleCodeEditor | null>(null);
  const marks = useRef<monaco.editor.IEditorDecorationsCollection | null>(null);
  const proposalMarks = useRef<monaco.editor.IEditorDecorationsCollection | null>(null);
  // While a proposal shows, the editor's text is not the script and is not stored.
  const showingProposal = useRef(false);
  const onRunRef = useRef(onRun);
  onRunRef.current = onRun;
  const onEditorRef = useRef(onEditor);
  onEditorRef.current = onEditor;
  const themeId = useStore(themeStore, (s) => s.themeId);
  const initialTheme = useRef(themeId);

  useEffect(() => {
    const el = host.current;
    if (!el) return undefined;
    const model = monaco.editor.createModel(script, 'pelmora-sql');
    const editor = monaco.editor.create(el, {
      model,
      theme: themeName(initialTheme.current),
      minimap: { enabled: false },
      fontFamily: '"JetBrains Mono Variable", ui-monospace, "SF Mono", Menlo, Consolas, monospace',
      fontSize: 13,
      lineHeight: 20,
      fontLigatures: false,
      padding: { top: 8, bottom: 8 },
      scrollBeyondLastLine: false,
      overviewRulerLanes: 0,
      overviewRulerBorder: false,
      hideCursorInOverviewRuler: true,
      scrollbar: { verticalScrollbarSize: 10, horizontalScrollbarSize: 10 },
      automaticLayout: true,
      lineDecorationsWidth: 14,
      tabSize: 2,
      wordBasedSuggestions: 'off',
      quickSuggestions: { other: true, comments: false, strings: false },
    });
    editorRef.current = editor;
    marks.current = editor.createDecorationsCollection();
    proposalMarks.current = editor.createDecorationsCollection();
    // Completion works on this console's connection and database while it has a live session.
    const unregisterContext = registerCompletionContext(model.uri.toString(), () => {
      const tab = tabsStore.getState().tabs.find((t) => t.id === consoleKey);
      const session = tab ? profilesStore.getState().sessions[tab.connection.id] : undefined;
      return tab && session ? { sessionId: session.sessionId, connectionId: tab.connection.id, database: tab.database } : null;
    });

    const bind = (keys: number, take: () => RunRequest | null) => {
      const key = nextBindingKey();
      editor.createContextKey(key, true);
      editor.addCommand(
        keys,
        () => {
          const request = take();
          if (request) onRunRef.current(request);
        },
        key,
      );
    };
    bind(monaco.KeyMod.CtrlCmd | monaco.KeyCode.Enter, () => runRequestOf(editor));
    bind(monaco.KeyMod.CtrlCmd | monaco.KeyMod.Shift | monaco.KeyCode.Enter, () => runAllRequestOf(editor));

    const changes = model.onDidChangeContent(() => {
      if (showingProposal.current) return;
      marks.current?.clear();
      setScript(consoleKey, model.getValue());
    });
    let alive = true;
    document.fonts?.ready.then(() => {
      if (alive) monaco.editor.remeasureFonts();
    });
    onEditorRef.current(editor);
    return () => {
      alive = false;
      unregisterContext();
      changes.dispose();
      onEditorRef.current(null);
      editorRef.current = null;
      editor.dispose();
      model.dispose();
    };
    // The editor is made once per console; later script changes arrive through the effect below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [consoleKey]);

  // Text set from outside (a script opened or replaced) reaches the model.
  useEffect(() => {
    const model = editorRef.current?.getModel();
    if (model && !showingProposal.current && model.getValue() !== script) model.setValue(script);
  }, [script]);

  useEffect(() => {
    const editor = editorRef.current;
    const model = editor?.getModel();
    if (!editor || !model || !proposalMarks.current) return;
    proposalMarks.current.clear();
    if (proposal === null) {
      if (showingProposal.current) {
        showingProposal.current = false;
        editor.updateOptions({ readOnly: false });
        if (model.getValue() !== script) model.setValue(script);
      }
      return;
    }
    showingProposal.current = true;
    editor.updateOptions({ readOnly: true });
    if (model.getValue() !== proposal.text) model.setValue(proposal.text);
    const added = lineDiff(proposal.original, proposal.text).added;
    proposalMarks.current.set(
      added.map((index) => ({
        range: new monaco.Range(index + 1, 1, index + 1, 1),
        options: { isWholeLine: true, className: 'assistant-added-line', linesDecorationsClassName: 'assistant-added-gutter' },
      })),
    );
    if (added.length > 0) editor.revealLineInCenterIfOutsideViewport(added[0] + 1);
    // The script is read when the proposal goes away; it does not change while one shows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [proposal]);

  useEffect(() => {
    monaco.editor.setTheme(themeName(themeId));
  }, [themeId]);

  useEffect(() => {
    const editor = editorRef.current;
    const model = editor?.getModel();
    if (!editor || !model || !marks.current) return;
    marks.current.clear();
    if (errorAt === null) return;
    const length = model.getValueLength();
    const offset = Math.max(0, Math.min(errorAt.offset, length - 1));
    const position = model.getPositionAt(offset);
    const word = model.getWordAtPosition(position);
    const endColumn = word && word.endColumn > position.column ? word.endColumn : position.column + 1;
    marks.current.set([
      {
        range: new monaco.Range(position.lineNumber, position.column, position.lineNumber, endColumn),
        options: { inlineClassName: 'sql-error-mark', hoverMessage: { value: 'The server reported the error here' } },
      },
    ]);
    editor.revealPositionInCenterIfOutsideViewport(position);
  }, [errorAt]);

  return <div ref={host} className="console-editor" data-console-editor={consoleKey} />;
}
