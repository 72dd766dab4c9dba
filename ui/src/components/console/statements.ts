// The statements of a console's text, cut where the backend cuts them: at
// semicolons outside string literals, quoted names, dollar-quoted bodies, comments
// and BEGIN ATOMIC bodies. Offsets are UTF-16 code units, the editor's unit.

export interface TextStatement {
  /** Trimmed, without the terminating semicolon; leading comments stay. */
  text: string;
  /** Offset of the first character. */
  start: number;
  /** Offset just after the last character. */
  end: number;
}

function isWhitespace(code: number): boolean {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  if (code < 0x85) return false;
  return (
    code === 0x85 ||
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000
  );
}

const isBlank = (c: string | undefined) => c === ' ' || c === '\t' || c === '\n' || c === '\f' || c === '\r';
const isLetter = (c: string | undefined) => c !== undefined && (/[A-Za-z_]/.test(c) || c.charCodeAt(0) >= 0x80);
const isDigit = (c: string | undefined) => c !== undefined && c >= '0' && c <= '9';
const isIdent = (c: string | undefined) => isLetter(c) || isDigit(c) || c === '$';
const isTag = (c: string | undefined) => isLetter(c) || isDigit(c);

/** Where the block comment opened at `start` ends (comments nest, as the server reads them). */
export function blockCommentEnd(sql: string, start: number): number {
  let depth = 1;
  let j = start + 2;
  while (j < sql.length && depth > 0) {
    if (sql[j] === '/' && sql[j + 1] === '*') {
      depth += 1;
      j += 2;
    } else if (sql[j] === '*' && sql[j + 1] === '/') {
      depth -= 1;
      j += 2;
    } else j += 1;
  }
  return j;
}

export function splitStatements(sql: string): TextStatement[] {
  const out: TextStatement[] = [];
  let begun = false;
  let stmtStart = 0;
  let atomicDepth = 0;
  let previousWordIsBegin = false;

  const emit = (endAt: number) => {
    let s = stmtStart;
    let e = endAt;
    while (s < e && isWhitespace(sql.charCodeAt(s))) s += 1;
    while (e > s && isWhitespace(sql.charCodeAt(e - 1))) e -= 1;
    out.push({ text: sql.slice(s, e), start: s, end: e });
    begun = false;
    previousWordIsBegin = false;
  };
  const endWord = (word: string) => {
    const w = word.toLowerCase();
    const isBegin = w === 'begin';
    if (previousWordIsBegin && w === 'atomic') atomicDepth += 1;
    else if (atomicDepth > 0) {
      if (w === 'end') atomicDepth -= 1;
      else if (isBegin || w === 'case') atomicDepth += 1;
    }
    previousWordIsBegin = isBegin;
  };

  let i = 0;
  const n = sql.length;
  while (i < n) {
    const c = sql[i];
    if (c === '"' || c === "'") {
      begun = true;
      const escapes = c === "'" && (sql[i - 1] === 'e' || sql[i - 1] === 'E') && !isIdent(sql[i - 2]);
      let j = i + 1;
      while (j < n) {
        if (escapes && sql[j] === '\\') j += 2;
        else if (sql[j] === c) {
          if (sql[j + 1] === c) j += 2;
          else {
            j += 1;
            break;
          }
        } else j += 1;
      }
      i = Math.min(j, n);
      continue;
    }
    if (c === '$' && !isIdent(sql[i - 1])) {
      let j = i + 1;
      if (sql[j] !== '$' && !isLetter(sql[j])) {
        // a parameter such as $1, or a lone dollar sign: the next character is read as usual
        i += 1;
        continue;
      }
      while (j < n && sql[j] !== '$' && isTag(sql[j])) j += 1;
      begun = true;
      if (sql[j] !== '$') {
        i = j;
        continue;
      }
      const tag = sql.slice(i, j + 1);
      const close = sql.indexOf(tag, j + 1);
      i = close < 0 ? n : close + tag.length;
      continue;
    }
    if (c === '-' && sql[i + 1] === '-') {
      const lf = sql.indexOf('\n', i + 2);
      i = lf < 0 ? n : lf + 1;
      continue;
    }
    if (c === '/' && sql[i + 1] === '*') {
      i = blockCommentEnd(sql, i);
      continue;
    }
    if (c === ';') {
      if (atomicDepth > 0) begun = true;
      else if (begun) emit(i);
      if (atomicDepth === 0) stmtStart = i + 1;
      i += 1;
      continue;
    }
    if (isBlank(c)) {
      i += 1;
      continue;
    }
    if (isLetter(c) && !isIdent(sql[i - 1])) {
      begun = true;
      let j = i + 1;
      while (j < n && isIdent(sql[j])) j += 1;
      endWord(sql.slice(i, j));
      i = j;
      continue;
    }
    begun = true;
    i += 1;
  }
  if (begun) emit(n);
  return out;
}

/**
 * The statement that a run with this caret executes: the first whose range (both
 * ends inclusive) holds the caret, else the last that ends before it, else the first.
 */
export function statementAtCaret(statements: TextStatement[], caret: number): TextStatement | null {
  const holding = statements.find((s) => s.start <= caret && caret <= s.end);
  if (holding) return holding;
  const before = statements.filter((s) => s.end < caret);
  return before.length > 0 ? before[before.length - 1] : (statements[0] ?? null);
}
