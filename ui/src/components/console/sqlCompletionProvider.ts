// The editor's completion provider for the page's SQL languages. Each console
// editor registers, for its text model, how to find its connection; the provider
// looks that up by the model's URI on every request.

import { completeSql, type Suggestion } from '../../lib/sqlCompletion';
import { completionDataFor, type CompletionContext } from '../../stores/consoles/completionData';
import type { monaco as Monaco } from './monacoSetup';

type MonacoApi = typeof Monaco;

const contexts = new Map<string, () => CompletionContext | null>();

/** Registers a model's completion context; answers the function that removes it. */
export function registerCompletionContext(uri: string, context: () => CompletionContext | null): () => void {
  contexts.set(uri, context);
  return () => {
    if (contexts.get(uri) === context) contexts.delete(uri);
  };
}

export function installSqlCompletion(monaco: MonacoApi): void {
  const kinds = monaco.languages.CompletionItemKind;
  const toItem = (s: Suggestion, range: Monaco.IRange): Monaco.languages.CompletionItem => ({
    label: s.description !== undefined ? { label: s.label, description: s.description } : s.label,
    kind: kinds[s.kind],
    insertText: s.insertText,
    detail: s.detail,
    documentation: s.documentation,
    filterText: s.filterText,
    sortText: s.sortText,
    range: s.backBy ? { ...range, startColumn: Math.max(1, range.startColumn - s.backBy) } : range,
  });
  const provider: Monaco.languages.CompletionItemProvider = {
    triggerCharacters: ['.', ':', '<'],
    async provideCompletionItems(model, position, context) {
      const word = model.getWordAtPosition(position) ?? model.getWordUntilPosition(position);
      const range = {
        startLineNumber: position.lineNumber,
        endLineNumber: position.lineNumber,
        startColumn: word.startColumn,
        endColumn: word.endColumn,
      };
      const line = model.getLineContent(position.lineNumber);
      const trigger =
        context.triggerKind === monaco.languages.CompletionTriggerKind.TriggerCharacter ? (context.triggerCharacter ?? null) : null;
      const data = completionDataFor(contexts.get(model.uri.toString())?.() ?? null);
      const suggestions = await completeSql(
        { text: model.getValue(), offset: model.getOffsetAt(position), linePrefix: line.slice(0, word.startColumn - 1), trigger },
        data,
      );
      return { suggestions: suggestions.map((s) => toItem(s, range)) };
    },
  };
  for (const language of ['pelmora-sql', 'pgsql', 'sql']) monaco.languages.registerCompletionItemProvider(language, provider);
}
