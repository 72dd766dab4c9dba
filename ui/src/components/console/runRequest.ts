// What a run or an explain sends, taken from the editor's text, selection and caret.

import { splitStatements, statementAtCaret } from './statements';

export interface RunRequest {
  sql: string;
  caret: number | null;
  from: number;
}

interface EditorPosition {
  lineNumber: number;
  column: number;
}

/** The part of the code editor that a run request needs. */
export interface RunSource {
  getModel(): {
    getValue(): string;
    getValueInRange(range: unknown): string;
    getOffsetAt(position: EditorPosition): number;
  } | null;
  getSelection(): { isEmpty(): boolean; getStartPosition(): EditorPosition } | null;
  getPosition(): EditorPosition | null;
}

/** The selection with its start offset, or the whole text with the caret offset. */
export function runRequestOf(editor: RunSource): RunRequest | null {
  const model = editor.getModel();
  if (!model) return null;
  const selection = editor.getSelection();
  if (selection && !selection.isEmpty()) {
    return { sql: model.getValueInRange(selection), caret: null, from: model.getOffsetAt(selection.getStartPosition()) };
  }
  const position = editor.getPosition();
  return { sql: model.getValue(), caret: position ? model.getOffsetAt(position) : null, from: 0 };
}

/** Every statement: the whole text with no caret. */
export function runAllRequestOf(editor: RunSource): RunRequest | null {
  const model = editor.getModel();
  return model ? { sql: model.getValue(), caret: null, from: 0 } : null;
}

/**
 * The statement to explain: a selection as it is, else the statement that a run with
 * this caret executes, found with the backend's splitting rules. Empty means nothing.
 */
export function explainTextOf(request: RunRequest): string {
  if (request.caret === null) return request.sql.trim();
  return statementAtCaret(splitStatements(request.sql), request.caret)?.text ?? '';
}
