// Which statements of a proposed SQL text write, so that the panel can warn before the user opens it.
// A rough reading of the text, not a parser: comments and string literals are blanked out first, then
// the text is cut at every semicolon and each piece is judged by its first word.

import { blockCommentEnd } from '../console/statements';

export interface WriteStatement {
  /** The statement's first keyword upper-cased, or "WITH". */
  command: string;
  table: string | null;
}

const WRITE_WORDS = new Set([
  'insert',
  'update',
  'delete',
  'merge',
  'truncate',
  'drop',
  'alter',
  'create',
  'grant',
  'revoke',
  'copy',
  'vacuum',
  'reindex',
  'cluster',
  'refresh',
  'comment',
  'call',
  'do',
]);

const IDENT = /[\p{L}\p{N}_$]/u;
const FIRST_WORD = /^\s*([\p{L}_][\p{L}\p{N}_$]*)/u;
const NAME = '("?[\\p{L}\\p{N}_.$"]+"?)';
const TABLE_AFTER = new RegExp(`(?<![\\p{L}\\p{N}_$])(?:into|update|from|table|on)\\s+${NAME}`, 'iu');
const WITH_WRITES = /(?<![\p{L}\p{N}_$])(?:insert|update|delete)(?![\p{L}\p{N}_$])/iu;
// What may stand between INTO and the new table's name in SELECT ... INTO.
const INTO_TARGET = new RegExp(`^\\s+(?:(?:local|global)\\s+)?(?:(?:temporary|temp|unlogged)\\s+)?(?:table\\s+)?${NAME}`, 'iu');
const DOLLAR_TAG = /^\$(?:[\p{L}_][\p{L}\p{N}_]*)?\$/u;

/** The text with comments replaced by a space and every string literal by two single quotes. */
function blankCommentsAndLiterals(sql: string): string {
  let out = '';
  let i = 0;
  const n = sql.length;
  while (i < n) {
    const c = sql[i];
    const next = sql[i + 1];
    if (c === '-' && next === '-') {
      // The server ends a line comment at a carriage return as well as at a line feed.
      while (i < n && sql[i] !== '\n' && sql[i] !== '\r') i += 1;
      out += ' ';
    } else if (c === '/' && next === '*') {
      i = blockCommentEnd(sql, i);
      out += ' ';
    } else if (c === "'") {
      // E'...' takes backslash escapes; any other literal only doubled quotes.
      const escapes = (sql[i - 1] === 'e' || sql[i - 1] === 'E') && !IDENT.test(sql[i - 2] ?? '');
      i += 1;
      while (i < n) {
        if (escapes && sql[i] === '\\') i += 2;
        else if (sql[i] === "'" && sql[i + 1] === "'") i += 2;
        else if (sql[i] === "'") break;
        else i += 1;
      }
      i += 1;
      out += "''";
    } else if (c === '"') {
      const start = i;
      i += 1;
      while (i < n && !(sql[i] === '"' && sql[i + 1] !== '"')) i += sql[i] === '"' ? 2 : 1;
      i += 1;
      out += sql.slice(start, i);
    } else if (c === '$' && !IDENT.test(sql[i - 1] ?? '') && DOLLAR_TAG.test(sql.slice(i, i + 64))) {
      // A dollar-quoted body is read on its own, so that a stray quote inside it cannot hide what follows.
      const tag = DOLLAR_TAG.exec(sql.slice(i, i + 64))![0];
      const end = sql.indexOf(tag, i + tag.length);
      const bodyEnd = end < 0 ? n : end;
      out += tag + blankCommentsAndLiterals(sql.slice(i + tag.length, bodyEnd)) + (end < 0 ? '' : tag);
      i = end < 0 ? n : end + tag.length;
    } else {
      out += c;
      i += 1;
    }
  }
  return out;
}

/** The table a SELECT (or WITH ... SELECT) creates with INTO at its own level, or undefined when it has none. */
function selectIntoTarget(piece: string): string | null | undefined {
  let depth = 0;
  let lastVerb = '';
  let i = 0;
  while (i < piece.length) {
    const c = piece[i];
    if (c === '"') {
      i += 1;
      while (i < piece.length && !(piece[i] === '"' && piece[i + 1] !== '"')) i += piece[i] === '"' ? 2 : 1;
      i += 1;
    } else if (c === '(') {
      depth += 1;
      i += 1;
    } else if (c === ')') {
      depth -= 1;
      i += 1;
    } else if (IDENT.test(c)) {
      const start = i;
      while (i < piece.length && IDENT.test(piece[i])) i += 1;
      if (depth !== 0) continue;
      const word = piece.slice(start, i).toLowerCase();
      if (word === 'select' || word === 'insert' || word === 'merge') lastVerb = word;
      else if (word === 'into' && lastVerb === 'select') {
        const target = INTO_TARGET.exec(piece.slice(i));
        return target ? target[1].replaceAll('"', '') : null;
      }
    } else i += 1;
  }
  return undefined;
}

// EXPLAIN's options: the legacy words, or a parenthesised list in which ANALYZE is on unless it is
// followed by false, off or 0.
const EXPLAIN_WORDS = /^\s*explain((?:\s+(?:analyze|analyse|verbose)(?![\p{L}\p{N}_$]))*)/iu;
const EXPLAIN_LIST = /^\s*explain\s*\(([^)]*)\)/iu;
const ANALYZE_OPTION = /^\s*analy[sz]e(?:\s+(\S+))?\s*$/iu;

/** The statement an EXPLAIN runs (with ANALYZE it is executed), or null when the piece does not run one. */
function explainedStatement(piece: string): string | null {
  const list = EXPLAIN_LIST.exec(piece);
  if (list) {
    const analyzes = list[1].split(',').some((option) => {
      const m = ANALYZE_OPTION.exec(option);
      return m !== null && !/^(?:false|off|0)$/i.test(m[1] ?? '');
    });
    return analyzes ? piece.slice(list[0].length) : null;
  }
  const words = EXPLAIN_WORDS.exec(piece);
  return words && /analy[sz]e/i.test(words[1]) ? piece.slice(words[0].length) : null;
}

/** Adds what one statement writes. */
function judgeStatement(piece: string, out: WriteStatement[]): void {
  const first = FIRST_WORD.exec(piece)?.[1].toLowerCase();
  if (!first) return;
  if (WRITE_WORDS.has(first)) {
    const table = TABLE_AFTER.exec(piece);
    out.push({ command: first.toUpperCase(), table: table ? table[1].replaceAll('"', '') : null });
  } else if (first === 'with') {
    const rest = piece.slice(piece.toLowerCase().indexOf('with') + 4);
    const into = selectIntoTarget(rest);
    if (WITH_WRITES.test(rest)) out.push({ command: 'WITH', table: null });
    else if (into !== undefined) out.push({ command: 'WITH', table: into });
  } else if (first === 'select') {
    // SELECT ... INTO creates a table.
    const into = selectIntoTarget(piece);
    if (into !== undefined) out.push({ command: 'SELECT', table: into });
  } else if (first === 'explain') {
    // EXPLAIN ANALYZE executes its statement.
    const explained = explainedStatement(piece);
    if (explained !== null) judgeStatement(explained, out);
  }
}

/** The statements of an SQL text that write, in order; duplicates are kept. */
export function detectWrites(sql: string): WriteStatement[] {
  const out: WriteStatement[] = [];
  for (const piece of blankCommentsAndLiterals(sql).split(';')) judgeStatement(piece, out);
  return out;
}
