// SQL that the page writes for the user to read, edit and run in a console: the
// SELECT/INSERT/UPDATE/DELETE templates of a table and the statements of the
// structure view. Every generated statement ends with a newline.

import { setScript } from '../stores/consoles/consolesStore';
import { openConsole } from '../stores/tabs/tabsStore';
import { sqlIdent, sqlQualifiedName } from './sqlIdent';
import type { ColumnInfo, ConnectionRef, IndexInfo, TableInfo } from './types';

export { reservedWords, sqlIdent, sqlQualifiedName } from './sqlIdent';

export const indexMethods = ['btree', 'hash', 'gin', 'gist', 'brin'] as const;
export type IndexMethod = (typeof indexMethods)[number];

const CONCURRENTLY_NOTE = "-- CONCURRENTLY can't run inside a transaction block.";

export function triggerToggleSql(schema: string, table: string, trigger: string, enable: boolean): string {
  return `ALTER TABLE ${sqlQualifiedName(schema, table)} ${enable ? 'ENABLE' : 'DISABLE'} TRIGGER ${sqlIdent(trigger)};\n`;
}

export function dropTriggerSql(schema: string, table: string, trigger: string): string {
  return `DROP TRIGGER ${sqlIdent(trigger)} ON ${sqlQualifiedName(schema, table)};\n`;
}

export function reindexSql(schema: string, index: string): string {
  return `${CONCURRENTLY_NOTE}\nREINDEX INDEX CONCURRENTLY ${sqlQualifiedName(schema, index)};\n`;
}

export function dropIndexSql(schema: string, table: string, index: IndexInfo): string {
  if (index.constraint !== null) {
    return (
      `-- ${sqlIdent(index.name)} backs a constraint, which has to go instead of the index.\n` +
      `ALTER TABLE ${sqlQualifiedName(schema, table)} DROP CONSTRAINT ${sqlIdent(index.constraint)};\n`
    );
  }
  return `${CONCURRENTLY_NOTE}\nDROP INDEX CONCURRENTLY IF EXISTS ${sqlQualifiedName(schema, index.name)};\n`;
}

export function indexNameFor(table: string, columns: string[]): string {
  const joined = [table, ...columns].join('_').replace(/[^A-Za-z0-9_$]+/g, '_');
  return `${joined.slice(0, 59)}_idx`;
}

export function createIndexSql(schema: string, table: string, name: string, method: string, columns: string[], unique: boolean): string {
  return (
    "-- CONCURRENTLY builds the index without blocking writes, and can't run inside a transaction block.\n" +
    `CREATE ${unique ? 'UNIQUE ' : ''}INDEX CONCURRENTLY IF NOT EXISTS ${sqlIdent(name)}\n` +
    `  ON ${sqlQualifiedName(schema, table)} USING ${method} (${columns.map(sqlIdent).join(', ')});\n`
  );
}

export function canRefreshConcurrently(indexes: IndexInfo[]): boolean {
  return indexes.some((i) => i.unique && i.valid && !i.partial && !i.expression);
}

export function refreshMatViewSql(schema: string, view: string, indexes: IndexInfo[]): string {
  const q = sqlQualifiedName(schema, view);
  if (canRefreshConcurrently(indexes)) {
    return (
      '-- CONCURRENTLY keeps the view readable while it refreshes (it has a unique index, and has to be populated already).\n' +
      `REFRESH MATERIALIZED VIEW CONCURRENTLY ${q};\n`
    );
  }
  return (
    '-- Locks the view against reads while it refreshes; a unique index over plain columns would allow CONCURRENTLY.\n' +
    `REFRESH MATERIALIZED VIEW ${q};\n`
  );
}

export function writableColumns(columns: ColumnInfo[]): ColumnInfo[] {
  return columns.filter((c) => c.generated === null && c.identity !== 'a');
}

export function selectSql(info: TableInfo): string {
  const lines = info.columns.map((c) => `  ${sqlIdent(c.name)}`).join(',\n');
  return `SELECT\n${lines}\nFROM ${sqlQualifiedName(info.schema, info.name)}\nLIMIT 100;\n`;
}

export function insertSql(info: TableInfo): string {
  const columns = writableColumns(info.columns);
  const names = columns.map((c) => `  ${sqlIdent(c.name)}`).join(',\n');
  const values = columns
    .map((c, i) => {
      const value = c.default !== null || c.identity !== null ? 'DEFAULT' : 'NULL';
      const comma = i < columns.length - 1 ? ',' : '';
      return `  ${value}${comma} -- ${c.typeName}${c.nullable ? '' : ', not null'}`;
    })
    .join('\n');
  return `INSERT INTO ${sqlQualifiedName(info.schema, info.name)} (\n${names}\n)\nVALUES (\n${values}\n);\n`;
}

export function rowKeyCondition(info: TableInfo): string {
  if (info.rowKey.length === 0) return 'false -- no primary key: write the condition that picks the rows';
  return info.rowKey.map((c) => `${sqlIdent(c)} = NULL`).join('\n  AND ');
}

export function updateSql(info: TableInfo): string {
  const key = new Set(info.rowKey);
  const sets = writableColumns(info.columns)
    .filter((c) => !key.has(c.name))
    .map((c) => `  ${sqlIdent(c.name)} = ${sqlIdent(c.name)}`)
    .join(',\n');
  return (
    '-- Each NULL in the WHERE has to become the key of the row to change.\n' +
    `UPDATE ${sqlQualifiedName(info.schema, info.name)}\nSET\n${sets}${sets ? '\n' : ''}WHERE ${rowKeyCondition(info)};\n`
  );
}

export function deleteSql(info: TableInfo): string {
  return (
    '-- Each NULL in the WHERE has to become the key of the row to delete.\n' +
    `DELETE FROM ${sqlQualifiedName(info.schema, info.name)}\nWHERE ${rowKeyCondition(info)};\n`
  );
}

/** Opens a new console holding the text (with a final newline) and answers its tab id. */
export function openSqlInConsole(connection: ConnectionRef, database: string, text: string): string {
  const id = openConsole(connection, database);
  setScript(id, text.endsWith('\n') ? text : `${text}\n`);
  return id;
}
