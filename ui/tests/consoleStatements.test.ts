import { describe, expect, it } from 'vitest';
import { explainTextOf } from '../src/components/console/runRequest';
import { splitStatements, statementAtCaret } from '../src/components/console/statements';

const texts = (sql: string) => splitStatements(sql).map((s) => s.text);

describe('splitting a console text like the backend', () => {
  it.each([
    ['plain statements', 'select 1; select 2;', ['select 1', 'select 2']],
    ['a semicolon in a string', "select ';'; select 2", ["select ';'", 'select 2']],
    ['a doubled quote in a string', "select 'it''s;'; x", ["select 'it''s;'", 'x']],
    ['an escaped quote in an E string', "select E'a\\';b'; x", ["select E'a\\';b'", 'x']],
    ['a backslash before a quote in a plain string ends it', "select 'a\\'; x", ["select 'a\\'", 'x']],
    ['a quoted name', 'select 1 as "a;b"; x', ['select 1 as "a;b"', 'x']],
    ['a dollar body', 'do $$ begin; end $$; x', ['do $$ begin; end $$', 'x']],
    ['a tagged dollar body holding $$', 'select $f$ $$;$$ $f$; x', ['select $f$ $$;$$ $f$', 'x']],
    ['a parameter is not a dollar tag', 'select $1; x', ['select $1', 'x']],
    ['line and nested block comments', '-- a;\nselect /* b /* ; */ ; */ 1; x', ['-- a;\nselect /* b /* ; */ ; */ 1', 'x']],
    ['a comment-only tail is no statement', 'select 1; -- done;', ['select 1']],
    ['a line comment ended by CR', 'select 1 --x\r; delete from t', ['select 1 --x', 'delete from t']],
    ['line comments ended by CR LF and LF', 'select 1 -- a;\r\n; select 2 -- b;\n; x', ['select 1 -- a;', 'select 2 -- b;', 'x']],
    ['a comment at the end after CR', 'select 1; select 2 -- c;\r', ['select 1', 'select 2 -- c;']],
    ['an E string continued after a line break', "select E'a'\n'\\';'; x", ["select E'a'\n'\\';'", 'x']],
    [
      'an E string continued past line comments',
      "select E'a' -- c;\r \n'\\';' -- d\n'\\;'; x",
      ["select E'a' -- c;\r \n'\\';' -- d\n'\\;'", 'x'],
    ],
    ['no continuation on the same line', "select E'a' '\\'; x", ["select E'a' '\\'", 'x']],
    ['empty statements', ';; select 1;;', ['select 1']],
    [
      'a BEGIN ATOMIC body',
      'create function f() returns int begin atomic select 1; select case when true then 2 end; end; x',
      ['create function f() returns int begin atomic select 1; select case when true then 2 end; end', 'x'],
    ],
  ])('%s', (_name, sql, expected) => {
    expect(texts(sql)).toEqual(expected);
  });

  it('counts offsets in UTF-16 units, as the editor does', () => {
    const sql = "select '😀';  select 2";
    const [a, b] = splitStatements(sql);
    expect(a).toEqual({ text: "select '😀'", start: 0, end: 11 });
    expect(b.start).toBe(sql.indexOf('select 2'));
    expect(sql.slice(b.start, b.end)).toBe('select 2');
  });
});

describe('the statement at the caret', () => {
  const sql = 'select 1;\nselect 2;\nselect 3;\n\n';
  const at = (caret: number) => statementAtCaret(splitStatements(sql), caret)?.text;
  it.each([
    ['inside the second', sql.indexOf('select 2') + 3, 'select 2'],
    ['right after the last character (before the semicolon)', sql.indexOf('select 2') + 8, 'select 2'],
    ['on the blank lines after the last', sql.length, 'select 3'],
    ['at the very start', 0, 'select 1'],
  ])('%s', (_name, caret, expected) => {
    expect(at(caret)).toBe(expected);
  });

  it('takes the first statement when the caret is before every statement', () => {
    expect(statementAtCaret(splitStatements('\n\n  select 1; select 2'), 0)?.text).toBe('select 1');
  });
});

describe('what Explain sends', () => {
  it('explains the statement that Run would pick, not a cut at the first semicolon', () => {
    const sql = "select ';' as a;\nselect 2";
    expect(explainTextOf({ sql, caret: 3, from: 0 })).toBe("select ';' as a");
    const body = 'create function f() returns int as $$ select 1; $$ language sql;\nselect 2';
    expect(explainTextOf({ sql: body, caret: body.indexOf('select 1'), from: 0 })).toBe(
      'create function f() returns int as $$ select 1; $$ language sql',
    );
  });

  it('explains a selection as it is and nothing for blank text', () => {
    expect(explainTextOf({ sql: '  select 1  ', caret: null, from: 4 })).toBe('select 1');
    expect(explainTextOf({ sql: '  -- nothing\n', caret: 3, from: 0 })).toBe('');
  });
});
