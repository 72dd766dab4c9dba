// The page's one rule for writing an SQL identifier into text it builds: bare only
// when the name is a plain lower-case identifier and not a reserved word, else
// double-quoted with inner double quotes doubled.

export const reservedWords: ReadonlySet<string> = new Set([
  'all',
  'analyse',
  'analyze',
  'and',
  'any',
  'array',
  'as',
  'asc',
  'asymmetric',
  'both',
  'case',
  'cast',
  'check',
  'collate',
  'column',
  'constraint',
  'create',
  'current_catalog',
  'current_date',
  'current_role',
  'current_time',
  'current_timestamp',
  'current_user',
  'default',
  'deferrable',
  'desc',
  'distinct',
  'do',
  'else',
  'end',
  'except',
  'false',
  'fetch',
  'for',
  'foreign',
  'from',
  'grant',
  'group',
  'having',
  'in',
  'initially',
  'intersect',
  'into',
  'lateral',
  'leading',
  'limit',
  'localtime',
  'localtimestamp',
  'not',
  'null',
  'offset',
  'on',
  'only',
  'or',
  'order',
  'placing',
  'primary',
  'references',
  'returning',
  'select',
  'session_user',
  'some',
  'symmetric',
  'system_user',
  'table',
  'then',
  'to',
  'trailing',
  'true',
  'union',
  'unique',
  'user',
  'using',
  'variadic',
  'when',
  'where',
  'window',
  'with',
  'authorization',
  'binary',
  'collation',
  'concurrently',
  'cross',
  'current_schema',
  'freeze',
  'full',
  'ilike',
  'inner',
  'is',
  'isnull',
  'join',
  'left',
  'like',
  'natural',
  'notnull',
  'outer',
  'overlaps',
  'right',
  'similar',
  'tablesample',
  'verbose',
]);

const PLAIN_IDENT = /^[a-z_][a-z0-9_$]*$/;

export function sqlIdent(name: string): string {
  if (PLAIN_IDENT.test(name) && !reservedWords.has(name)) return name;
  return `"${name.replace(/"/g, '""')}"`;
}

/**
 * Identifier quoting for the queries the page sends itself. It is the same rule as
 * `sqlIdent`: a reserved word left bare (a key column named order or user) would
 * change what the query means.
 */
export const quoteIdent = sqlIdent;

export function sqlQualifiedName(schema: string, name: string): string {
  return `${sqlIdent(schema)}.${sqlIdent(name)}`;
}

/** An SQL string literal: NULL for null, else single-quoted with quotes doubled. */
export function quoteLiteral(value: string | null): string {
  return value === null ? 'NULL' : `'${value.replace(/'/g, "''")}'`;
}
