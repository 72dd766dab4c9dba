// A read-only SQL highlighter: splits a text into pieces, each with a colour class.

export type SqlTokenClass = 'comment' | 'string' | 'number' | 'keyword' | 'value' | null;

export interface SqlPiece {
  text: string;
  cls: SqlTokenClass;
}

const KEYWORDS = new Set(
  `select from where join left right inner outer full cross on and or not as with group by order desc asc limit offset
  having interval insert into values update set delete begin commit rollback create table primary key references unique
  check default null is in case when then else end distinct returning index concurrently using constraint foreign exists
  true false view materialized function procedure trigger before after for each row execute returns language replace
  alter drop add column type enum schema sequence grant revoke to cascade restrict nulls first last union all except
  intersect lateral over partition window filter within like ilike between do if loop return declare perform raise
  notice explain analyze verbose buffers format json truncate vacuum comment generated always identity stored owned
  cycle increment minvalue maxvalue start cache temporary temp graph_table match`.split(/\s+/),
);

const TYPE_NAMES = new Set(
  `int int2 int4 int8 smallint integer bigint serial bigserial text varchar char character numeric decimal real double
  precision float4 float8 bool boolean date time timestamp timestamptz interval uuid json jsonb bytea inet cidr macaddr
  money citext tsvector point`.split(/\s+/),
);

const LINE_COMMENT = /--[^\n\r]*/y;
const BLOCK_COMMENT = /\/\*[\s\S]*?(?:\*\/|$)/y;
const STRING = /'(?:''|[^'])*(?:'|$)/y;
const QUOTED_NAME = /"(?:""|[^"])*(?:"|$)/y;
const DOLLAR = /(\$[A-Za-z_]*\$)([\s\S]*?)(\$[A-Za-z_]*\$)/y;
const NUMBER = /\d+(?:\.\d+)?/y;
const PROPERTY_GRAPH = /property\s+graph\b/iy;
const WORD = /([A-Za-z_][A-Za-z0-9_]*)(\s*\()?/y;
const CYPHER_CALL_BEFORE = /cypher\s*\(\s*'(?:''|[^'])*'\s*,\s*$/i;

function at(re: RegExp, text: string, pos: number): RegExpExecArray | null {
  re.lastIndex = pos;
  return re.exec(text);
}

/**
 * Splits SQL into highlighted pieces. `cypherBody` colours the body of a cypher()
 * call's dollar-quoted query; by default the body is one piece without class.
 */
export function highlightSql(text: string, cypherBody: (body: string) => SqlPiece[] = (b) => [{ text: b, cls: null }]): SqlPiece[] {
  const pieces: SqlPiece[] = [];
  let plain = '';
  const push = (t: string, cls: SqlTokenClass) => {
    if (t === '') return;
    if (plain) {
      pieces.push({ text: plain, cls: null });
      plain = '';
    }
    pieces.push({ text: t, cls });
  };
  let pos = 0;
  while (pos < text.length) {
    let m: RegExpExecArray | null;
    if ((m = at(LINE_COMMENT, text, pos)) || (m = at(BLOCK_COMMENT, text, pos))) {
      push(m[0], 'comment');
    } else if ((m = at(STRING, text, pos))) {
      push(m[0], 'string');
    } else if ((m = at(QUOTED_NAME, text, pos))) {
      push(m[0], null);
    } else if ((m = at(DOLLAR, text, pos))) {
      const before = text.slice(Math.max(0, pos - 300), pos);
      if (CYPHER_CALL_BEFORE.test(before)) {
        push(m[1], 'string');
        for (const p of cypherBody(m[2])) push(p.text, p.cls);
        push(m[3], 'string');
      } else {
        push(m[0], 'string');
      }
    } else if ((m = at(NUMBER, text, pos))) {
      push(m[0], 'number');
    } else if ((m = at(PROPERTY_GRAPH, text, pos))) {
      push(m[0], 'keyword');
    } else if ((m = at(WORD, text, pos))) {
      const word = m[1].toLowerCase();
      const call = m[2] !== undefined;
      let cls: SqlTokenClass = null;
      if (KEYWORDS.has(word) || (word === 'columns' && call)) cls = 'keyword';
      else if (TYPE_NAMES.has(word) || call) cls = 'value';
      push(m[1], cls);
      if (call) push(m[2], null);
    } else {
      plain += text[pos];
      pos += 1;
      continue;
    }
    pos += m[0].length;
  }
  if (plain) pieces.push({ text: plain, cls: null });
  return pieces;
}
