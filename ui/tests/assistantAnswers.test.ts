import { describe, expect, it } from 'vitest';
import { firstProposal, parseAnswer, type AnswerSegment } from '../src/components/assistant/answerParsing';
import { detectWrites } from '../src/components/assistant/writeDetection';

const fence = '```';

describe('parseAnswer', () => {
  it.each<[string, string, AnswerSegment[]]>([
    [
      'prose, then a condition for a named table',
      `Paid orders only.\n\n${fence}where public.orders\nstatus = 'paid';\n${fence}\n`,
      [
        { kind: 'prose', text: 'Paid orders only.' },
        { kind: 'proposal', proposal: { kind: 'filter', table: 'public.orders', code: "status = 'paid'" } },
      ],
    ],
    [
      'quoted table name, spaces around the language, one semicolon only removed',
      `  ${fence} WHERE  "Sales"."Big$-Table" \n  a = 1;;\n${fence}   `,
      [{ kind: 'proposal', proposal: { kind: 'filter', table: 'Sales.Big$-Table', code: 'a = 1;' } }],
    ],
    [
      'an info that is a sentence names no table',
      `${fence}filter for the orders table\nx > 1\n${fence}`,
      [{ kind: 'proposal', proposal: { kind: 'filter', table: null, code: 'x > 1' } }],
    ],
    [
      'script languages keep their semicolons and lose outer blank lines',
      `${fence}PostgreSQL\n\nSELECT 1;\n\n${fence}\nafter`,
      [
        { kind: 'proposal', proposal: { kind: 'script', table: null, code: 'SELECT 1;' } },
        { kind: 'prose', text: 'after' },
      ],
    ],
    [
      'another language is code, body kept as written',
      `${fence}json\n  {"a": 1}\n${fence}`,
      [{ kind: 'code', lang: 'json', code: '  {"a": 1}', open: false }],
    ],
    ['a block without language is code', `${fence}\nls -l\n${fence}`, [{ kind: 'code', lang: '', code: 'ls -l', open: false }]],
    [
      'a fence with a language inside a block is a body line',
      `${fence}sql\nSELECT 1;\n${fence}sql\nSELECT 2;\n${fence}`,
      [{ kind: 'proposal', proposal: { kind: 'script', table: null, code: `SELECT 1;\n${fence}sql\nSELECT 2;` } }],
    ],
    [
      'a block never closed is open code, even for sql',
      `Here:\n${fence}sql\nDELETE FROM t;`,
      [
        { kind: 'prose', text: 'Here:' },
        { kind: 'code', lang: 'sql', code: 'DELETE FROM t;', open: true },
      ],
    ],
    [
      'line ends with carriage returns',
      `Here:\r\n${fence}where public.t\r\na = 1;\r\n${fence}\r\n`,
      [
        { kind: 'prose', text: 'Here:' },
        { kind: 'proposal', proposal: { kind: 'filter', table: 'public.t', code: 'a = 1' } },
      ],
    ],
    ['blank prose makes no segment', '\n  \n\n', []],
  ])('%s', (_name, answer, segments) => {
    expect(parseAnswer(answer)).toEqual(segments);
  });

  it('finds the first proposal of each kind', () => {
    const answer = [
      'Two ways:',
      `${fence}sql`,
      'UPDATE t SET a = 1;',
      fence,
      `${fence}where s.t`,
      'a > 2',
      fence,
      `${fence}psql`,
      'SELECT 2;',
      fence,
    ].join('\n');
    expect(parseAnswer(answer).filter((s) => s.kind === 'proposal')).toHaveLength(3);
    expect(firstProposal(answer, 'script')).toEqual({ kind: 'script', table: null, code: 'UPDATE t SET a = 1;' });
    expect(firstProposal(answer, 'filter')).toEqual({ kind: 'filter', table: 's.t', code: 'a > 2' });
    expect(firstProposal(`${fence}sql\nSELECT 1;`, 'script')).toBeNull();
    expect(firstProposal('no blocks at all', 'filter')).toBeNull();
  });
});

describe('detectWrites', () => {
  it.each<[string, string, { command: string; table: string | null }[]]>([
    ['a plain SELECT', 'SELECT * FROM orders WHERE id = 1', []],
    ['a line comment holding DROP TABLE', 'SELECT 1 -- ; DROP TABLE users\n', []],
    ['a block comment holding delete', 'SELECT /* ; delete from t */ 1', []],
    ['nested block comments', 'SELECT /* a /* b */ ; drop table t */ 1', []],
    ['a string holding a semicolon and drop table', "SELECT 'x; drop table users'", []],
    ['a string with a doubled quote', "SELECT 'it''s; drop table users' AS a", []],
    ['an escape string with a backslash quote', "SELECT E'\\'; drop table users' AS a", []],
    ['a line comment ended by a carriage return', 'SELECT 1 --x\r; DROP TABLE t', [{ command: 'DROP', table: 't' }]],
    ['EXPLAIN ANALYZE runs its DELETE', 'EXPLAIN ANALYZE DELETE FROM t', [{ command: 'DELETE', table: 't' }]],
    ['EXPLAIN ANALYSE VERBOSE', 'explain analyse verbose update t set a = 1', [{ command: 'UPDATE', table: 't' }]],
    ['EXPLAIN with ANALYZE in its list', 'EXPLAIN (FORMAT JSON, ANALYZE) INSERT INTO t VALUES (1)', [{ command: 'INSERT', table: 't' }]],
    ['EXPLAIN (ANALYZE true)', 'EXPLAIN (analyze true, buffers) WITH x AS (SELECT 1) DELETE FROM t', [{ command: 'WITH', table: null }]],
    ['EXPLAIN only plans its DELETE', 'EXPLAIN DELETE FROM t', []],
    ['EXPLAIN VERBOSE only plans', 'EXPLAIN VERBOSE DELETE FROM t', []],
    ['EXPLAIN (ANALYZE off) only plans', 'EXPLAIN (ANALYZE off, COSTS) DELETE FROM t', []],
    ['EXPLAIN ANALYZE of a SELECT reads', 'EXPLAIN ANALYZE SELECT * FROM t', []],
    ['a string holding a comment opener', "SELECT '--'; DROP TABLE t", [{ command: 'DROP', table: 't' }]],
    ['a stray quote inside a dollar-quoted text', "SELECT $$it's$$; DELETE FROM t", [{ command: 'DELETE', table: 't' }]],
    ['DELETE names its table', 'delete from public.orders where id = 3', [{ command: 'DELETE', table: 'public.orders' }]],
    ['INSERT names the table after INTO', 'INSERT INTO "Audit"."Log" (a) VALUES (1)', [{ command: 'INSERT', table: 'Audit.Log' }]],
    ['UPDATE and a quoted column named like a keyword', 'UPDATE t SET "from" = 1', [{ command: 'UPDATE', table: 't' }]],
    ['CREATE TABLE', 'create table if_exists (a int)', [{ command: 'CREATE', table: 'if_exists' }]],
    ['COPY from a file', "COPY items FROM '/tmp/items.csv' WITH (FORMAT csv)", [{ command: 'COPY', table: null }]],
    ['COPY to standard output', 'copy (select 1) to stdout', [{ command: 'COPY', table: null }]],
    ['a WITH ending in an UPDATE', 'WITH x AS (SELECT 1) UPDATE t SET a = 1 FROM x', [{ command: 'WITH', table: null }]],
    ['a WITH whose CTE deletes', 'WITH gone AS (DELETE FROM t RETURNING *) SELECT count(*) FROM gone', [{ command: 'WITH', table: null }]],
    ['a WITH that only reads', 'WITH x AS (SELECT deleted_at FROM t) SELECT * FROM x', []],
    ['SELECT INTO creates a table', 'SELECT id, total INTO archive_2024 FROM orders', [{ command: 'SELECT', table: 'archive_2024' }]],
    ['SELECT INTO a temporary table', 'select * into temp table "Snap" from t', [{ command: 'SELECT', table: 'Snap' }]],
    ['SELECT INTO UNLOGGED', 'SELECT 1 INTO UNLOGGED s.u', [{ command: 'SELECT', table: 's.u' }]],
    ['a WITH ... SELECT INTO', 'WITH a AS (SELECT 1) SELECT * INTO copy_of_a FROM a', [{ command: 'WITH', table: 'copy_of_a' }]],
    ['INTO only inside a subquery or a string', "SELECT (SELECT 1), 'into x' FROM t", []],
    ['an identifier spelt "into"', 'SELECT "into" FROM t', []],
    [
      'a semicolon in a dollar-quoted body splits there',
      'DO $$ BEGIN DELETE FROM audit; END $$; CREATE FUNCTION f() RETURNS int AS $f$ SELECT 1; $f$ LANGUAGE sql',
      [
        { command: 'DO', table: 'audit' },
        { command: 'CREATE', table: null },
      ],
    ],
    [
      'statements in order, duplicates kept',
      'INSERT INTO t VALUES (1); DELETE FROM t; insert into t values (2); SELECT 1',
      [
        { command: 'INSERT', table: 't' },
        { command: 'DELETE', table: 't' },
        { command: 'INSERT', table: 't' },
      ],
    ],
    [
      'every other write word',
      'TRUNCATE x; vacuum y; grant select on z to r; call p(); refresh materialized view m',
      [
        { command: 'TRUNCATE', table: null },
        { command: 'VACUUM', table: null },
        { command: 'GRANT', table: 'z' },
        { command: 'CALL', table: null },
        { command: 'REFRESH', table: null },
      ],
    ],
  ])('%s', (_name, sql, writes) => {
    expect(detectWrites(sql)).toEqual(writes);
  });
});
