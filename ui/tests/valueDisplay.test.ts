import { describe, expect, it } from 'vitest';
import { agtypePretty, agtypeText, parseAgtype } from '../src/lib/cypherAgtype';
import { parseVectorType, shortNumber, summarizeVector, vectorFullText } from '../src/lib/pgvector';
import {
  cypherDollarTag,
  cypherContext,
  findCypherBlocks,
  graphQueryScript,
  labelQueryScript,
  quoteCypherName,
  tokenizeCypher,
} from '../src/lib/cypher';

describe('agtype', () => {
  const v = (id: number, label: string, props = '{}') => `{"id": ${id}, "label": "${label}", "properties": ${props}}::vertex`;
  const e = (start: number, end: number, label: string) =>
    `{"id": 9, "label": "${label}", "end_id": ${end}, "start_id": ${start}, "properties": {}}::edge`;
  it.each([
    ['a vertex with properties', v(1, 'Person', '{"name": "Ann", "two words": 2}'), '(:Person {name: "Ann", "two words": 2})'],
    ['a vertex without properties', v(1, 'Person'), '(:Person)'],
    ['a vertex with an empty label', v(1, '', '{"a": 1}'), '( {a: 1})'],
    ['a bare vertex object', '{}::vertex', '()'],
    ['an edge', `{"label": "KNOWS", "properties": {"since": 2020}}::edge`, '[:KNOWS {since: 2020}]'],
    ['a forward path', `[${v(1, 'P')}, ${e(1, 2, 'K')}, ${v(2, 'P')}]::path`, '(:P)-[:K]->(:P)'],
    ['a backward path', `[${v(1, 'P')}, ${e(2, 1, 'K')}, ${v(2, 'P')}]::path`, '(:P)<-[:K]-(:P)'],
    ['a number with ::numeric', '12.50::numeric', '12.50'],
    ['a map and a list', '{"a": [1, true, null, "x"]}', '{a: [1, true, null, "x"]}'],
    ['two values in a row are not agtype', '1 2', '1 2'],
    ['plain text stays', 'hello', 'hello'],
  ])('%s', (_name, text, expected) => {
    expect(agtypeText(text)).toBe(expected);
  });

  it('indents and shows Infinity and NaN as strings', () => {
    expect(agtypePretty('{"a": [1, Infinity], "b": {}}')).toBe('{\n  "a": [\n    1,\n    "Infinity"\n  ],\n  "b": {}\n}');
    expect(agtypePretty('[]::path')).toBe('[]');
    expect(parseAgtype('{"a" 1}')).toBeNull();
  });
});

describe('pgvector', () => {
  it.each([
    ['vector(3)', { type: 'vector', dims: 3 }],
    ['vector', { type: 'vector', dims: null }],
    [' halfvec(16) ', { type: 'halfvec', dims: 16 }],
    ['vector (3)', null],
    ['vectors', null],
  ])('parseVectorType(%s)', (name, expected) => {
    expect(parseVectorType(name)).toEqual(expected);
  });

  it.each([
    ['0.123456', '0.123'],
    ['12345', '12300'],
    ['1e-7', '1e-7'],
    ['NaN', 'NaN'],
    ['abc', 'abc'],
  ])('shortNumber(%s)', (text, expected) => {
    expect(shortNumber(text)).toBe(expected);
  });

  it('summarizes dense and sparse vectors', () => {
    const long = `[${Array.from({ length: 1536 }, (_, i) => (i + 0.123456).toString()).join(',')}]`;
    expect(summarizeVector('vector', long)).toEqual({ head: '[0.123, 1.12, 2.12, 3.12, …]', tag: '1536d', dims: 1536 });
    expect(summarizeVector('vector', '[]')).toEqual({ head: '[]', tag: '0d', dims: 0 });
    expect(summarizeVector('vector', '[1,NaN]')?.head).toBe('[1, NaN]');
    expect(summarizeVector('sparsevec', '{1:0.5,3:1,5:2,7:3,9:4,11:5}/1000')).toEqual({
      head: '{1:0.5, 3:1, 5:2, 7:3, …}',
      tag: '6 nnz · 1000d',
      dims: 1000,
    });
    expect(summarizeVector('sparsevec', '{}/5')?.tag).toBe('0 nnz · 5d');
    expect(summarizeVector('sparsevec', '[1,2]')).toBeNull();
    expect(vectorFullText('vector', ' [1,2,3] ')).toEqual({ text: '[1, 2, 3]', tag: '3d' });
  });
});

describe('cypher', () => {
  it('finds bodies, doubled quotes in graph names, and an unclosed body', () => {
    const sql = "select * from cypher('it''s', $$ MATCH (n) $$) as (n agtype); select cypher(\"g\", $q$ RETURN 1";
    const blocks = findCypherBlocks(sql);
    expect(blocks.map((b) => [b.graph, sql.slice(b.start, b.end), b.closed])).toEqual([
      ["it's", ' MATCH (n) ', true],
      ['g', ' RETURN 1', false],
    ]);
  });

  it('quotes names and picks dollar tags', () => {
    expect(quoteCypherName('has-hyphen')).toBe('`has-hyphen`');
    expect(cypherDollarTag('a $$ b')).toBe('$cypher$');
    expect(cypherDollarTag('$$ $cypher$')).toBe('$cypher1$');
    expect(labelQueryScript("o'g", 'has-hyphen', 'v')).toContain(
      "SELECT * FROM cypher('o''g', $$ MATCH (n:`has-hyphen`) RETURN n LIMIT 25 $$) AS (n agtype);",
    );
    expect(graphQueryScript('g').split('\n')[3]).toBe('SET search_path = ag_catalog, "$user", public;');
  });

  it('reads completion contexts', () => {
    expect(cypherContext('MATCH (n:Per')).toEqual({ kind: 'vertexLabel' });
    expect(cypherContext('MATCH (a)-[r:')).toEqual({ kind: 'edgeLabel' });
    expect(cypherContext('MATCH (n:Person {na')).toEqual({ kind: 'property', label: 'Person', edge: false });
    expect(cypherContext('MATCH (n:`Big Cat`) RETURN n.')).toEqual({ kind: 'property', label: 'Big Cat', edge: false });
    expect(cypherContext('RETURN m.')).toEqual({ kind: 'property', label: null, edge: false });
    expect(cypherContext('MATCH (n) RET')).toEqual({ kind: 'general' });
  });

  it('highlights keywords, labels and functions', () => {
    const pieces = tokenizeCypher('MATCH (n:Person) RETURN toLower(n.name)').filter((p) => p.cls);
    expect(pieces).toEqual([
      { text: 'MATCH', cls: 'keyword' },
      { text: 'Person', cls: 'value' },
      { text: 'RETURN', cls: 'keyword' },
      { text: 'toLower', cls: 'value' },
    ]);
  });
});
