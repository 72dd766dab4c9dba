import { describe, expect, it } from 'vitest';
import { highlightSql } from '../src/lib/highlightSql';
import { clampRatio, splitLimits } from '../src/components/ui/SplitPane';
import { pickHostDialog } from '../src/components/dialogs/DialogHost';
import { connA } from './helpers';

const cls = (sql: string) =>
  highlightSql(sql)
    .filter((p) => p.text.trim() !== '')
    .map((p) => [p.text.trim(), p.cls]);

describe('highlightSql', () => {
  it.each([
    [
      'SELECT id FROM t',
      [
        ['SELECT', 'keyword'],
        ['id', null],
        ['FROM', 'keyword'],
        ['t', null],
      ],
    ],
    [
      "where a = 'it''s'",
      [
        ['where', 'keyword'],
        ['a', null],
        ['=', null],
        ["'it''s'", 'string'],
      ],
    ],
    [
      '-- note\nselect',
      [
        ['-- note', 'comment'],
        ['select', 'keyword'],
      ],
    ],
    [
      '/* a\nb */ 1.5',
      [
        ['/* a\nb */', 'comment'],
        ['1.5', 'number'],
      ],
    ],
    [
      '"Order" int4',
      [
        ['"Order"', null],
        ['int4', 'value'],
      ],
    ],
    [
      'now() count (x)',
      [
        ['now', 'value'],
        ['(', null],
        [')', null],
        ['count', 'value'],
        ['(', null],
        ['x', null],
        [')', null],
      ],
    ],
    [
      'columns (a)',
      [
        ['columns', 'keyword'],
        ['(', null],
        ['a', null],
        [')', null],
      ],
    ],
    [
      'create PROPERTY  GRAPH g',
      [
        ['create', 'keyword'],
        ['PROPERTY  GRAPH', 'keyword'],
        ['g', null],
      ],
    ],
    [
      't1 x2',
      [
        ['t1', null],
        ['x2', null],
      ],
    ],
    ['$body$ select 1 $body$', [['$body$ select 1 $body$', 'string']]],
  ])('%j', (sql, pieces) => expect(cls(sql)).toEqual(pieces));

  it('gives the body of a cypher() call to the Cypher colouring, tags as strings', () => {
    const pieces = highlightSql("SELECT * FROM cypher('g', $$MATCH (n) RETURN n$$) AS (n agtype)", (body) => [
      { text: body, cls: 'keyword' },
    ]);
    const i = pieces.findIndex((p) => p.text === '$$');
    expect(pieces.slice(i, i + 3)).toEqual([
      { text: '$$', cls: 'string' },
      { text: 'MATCH (n) RETURN n', cls: 'keyword' },
      { text: '$$', cls: 'string' },
    ]);
  });

  it('keeps every character of the text', () => {
    const sql = 'select \'a\', $$x$$, "q""" -- end\n/* c */ 12.5 + f(1) ; ?';
    expect(
      highlightSql(sql)
        .map((p) => p.text)
        .join(''),
    ).toBe(sql);
  });
});

describe('split limits', () => {
  it.each([
    [150, 100, [0.1, 0.9]],
    [1000, 100, [0.1, 0.9]],
    [500, 100, [0.2, 0.8]],
    [200, 100, [0.1, 0.9]],
    [0, 100, [0.1, 0.9]],
  ])('a %d px container with minimum %d keeps the ratio within %j', (length, min, range) => {
    const [lo, hi] = splitLimits(length, min);
    expect(lo).toBeCloseTo(range[0]);
    expect(hi).toBeCloseTo(range[1]);
  });

  it('clamps a ratio into the limits', () => {
    expect(clampRatio(0.05, 500, 100)).toBeCloseTo(0.2);
    expect(clampRatio(0.95, 500, 100)).toBeCloseTo(0.8);
    expect(clampRatio(0.5, 500, 100)).toBe(0.5);
  });
});

describe('dialog host precedence', () => {
  const tool = { kind: 'backup' as const, connection: connA, database: 'app' };
  it.each([
    ['a new-connection request beats the import dialog', { mode: 'new' as const }, true, tool, 'new-connection'],
    ['edit beats the tool dialog', { mode: 'edit' as const, id: 'A' }, false, tool, 'edit-connection'],
    ['import/export beats the tool dialog', null, true, tool, 'import-export'],
    ['the tool dialog alone', null, false, tool, 'tool'],
    ['nothing', null, false, null, undefined],
  ])('%s', (_n, conn, importExport, t, kind) => {
    expect(pickHostDialog(conn, importExport, t)?.kind).toBe(kind);
  });

  it('keys the tool dialog by kind, connection and database, so a new target remounts it', () => {
    const a = pickHostDialog(null, false, tool);
    const b = pickHostDialog(null, false, { ...tool, database: 'other' });
    expect(a && 'key' in a ? a.key : '').not.toBe(b && 'key' in b ? b.key : '');
  });
});
