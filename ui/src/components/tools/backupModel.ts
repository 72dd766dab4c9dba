// The Backup dialog's rules: which options apply to which format, the request
// it sends, and the default file name.

import type { DumpOptions, TableRef } from '../../lib/types';

export type BackupFormat = DumpOptions['format'];
export type BackupContent = DumpOptions['content'];
export type BackupScope = 'database' | 'schemas' | 'tables';

export interface FormatChoice {
  format: BackupFormat;
  label: string;
  hint: string;
  extension: string | null;
}

export const BACKUP_FORMATS: FormatChoice[] = [
  { format: 'custom', label: 'Custom archive', hint: 'Compressed; restore with pg_restore. The usual choice.', extension: 'dump' },
  { format: 'plain', label: 'Plain SQL', hint: 'A script any SQL tool can run.', extension: 'sql' },
  { format: 'directory', label: 'Directory', hint: 'A folder with a file per table; can dump in parallel.', extension: null },
  { format: 'tar', label: 'Tar archive', hint: 'Uncompressed; restore with pg_restore.', extension: 'tar' },
];

export function formatChoice(format: BackupFormat): FormatChoice {
  return BACKUP_FORMATS.find((f) => f.format === format) ?? BACKUP_FORMATS[0];
}

export interface BackupForm {
  format: BackupFormat;
  content: BackupContent;
  scope: BackupScope;
  schemas: string[];
  tables: TableRef[];
  skipRows: string;
  noOwner: boolean;
  noPrivileges: boolean;
  clean: boolean;
  /** "default" or a level "0" to "9". */
  compression: string;
  jobs: string;
  destination: string | null;
}

export const INITIAL_BACKUP_FORM: BackupForm = {
  format: 'custom',
  content: 'all',
  scope: 'database',
  schemas: [],
  tables: [],
  skipRows: '',
  noOwner: false,
  noPrivileges: false,
  clean: false,
  compression: 'default',
  jobs: '1',
  destination: null,
};

export const compressible = (format: BackupFormat) => format === 'custom' || format === 'directory';

/** "a, s.t" -> the table a in public and the table t in s (split at the first dot). */
export function parseTableList(text: string): TableRef[] {
  return text
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece.length > 0)
    .map((piece) => {
      const dot = piece.indexOf('.');
      return dot < 0 ? { schema: 'public', name: piece } : { schema: piece.slice(0, dot), name: piece.slice(dot + 1) };
    });
}

/** A typed job count: 1 when it is not a number or 0, at most 32. */
export function jobCount(text: string): number {
  const n = Math.trunc(Number(text));
  if (!Number.isFinite(n) || n < 1) return 1;
  return Math.min(32, n);
}

export function dumpOptions(form: BackupForm): DumpOptions {
  return {
    format: form.format,
    content: form.content,
    schemas: form.scope === 'schemas' ? form.schemas : [],
    tables: form.scope === 'tables' ? form.tables : [],
    excludeData: parseTableList(form.skipRows),
    noOwner: form.noOwner,
    noPrivileges: form.noPrivileges,
    clean: form.format === 'plain' && form.clean,
    compression: form.compression === 'default' || !compressible(form.format) ? null : Number(form.compression),
    jobs: form.format === 'directory' ? jobCount(form.jobs) : null,
  };
}

/** The database name, "-", the UTC date as eight digits, and the format's extension. */
export function defaultBackupName(database: string, format: BackupFormat, now: Date = new Date()): string {
  const date = now.toISOString().slice(0, 10).replaceAll('-', '');
  const ext = formatChoice(format).extension;
  return ext ? `${database}-${date}.${ext}` : `${database}-${date}`;
}

export interface BackupReadiness {
  hasSession: boolean;
  toolMajor: number | null;
  serverMajor: number | null;
  running: boolean;
}

export function canStartBackup(form: BackupForm, r: BackupReadiness): boolean {
  if (!r.hasSession || r.running || r.toolMajor === null || !form.destination) return false;
  if (r.serverMajor !== null && r.toolMajor < r.serverMajor) return false;
  if (form.scope === 'schemas' && form.schemas.length === 0) return false;
  if (form.scope === 'tables' && form.tables.length === 0) return false;
  return true;
}

export function sameTable(a: TableRef, b: TableRef): boolean {
  return a.schema === b.schema && a.name === b.name;
}

/** Tables whose "schema.name" holds the filter, ignoring case. */
export function filterTables(tables: TableRef[], filter: string): TableRef[] {
  const f = filter.trim().toLowerCase();
  if (!f) return tables;
  return tables.filter((t) => `${t.schema}.${t.name}`.toLowerCase().includes(f));
}
