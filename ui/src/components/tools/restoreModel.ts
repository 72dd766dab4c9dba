// The Restore dialog's rules: which options apply to the detected backup, the
// request it sends, and when and how it asks before restoring.

import type { RestoreOptions, SchemaInfo, SchemaObjects } from '../../lib/types';
import type { BackupFormat } from './backupModel';
import { jobCount } from './backupModel';

export const BACKUP_KIND_LABELS: Record<BackupFormat, string> = {
  custom: 'Custom archive',
  plain: 'Plain SQL',
  directory: 'Directory backup',
  tar: 'Tar archive',
};

export interface RestoreForm {
  content: RestoreOptions['content'];
  clean: boolean;
  create: boolean;
  noOwner: boolean;
  noPrivileges: boolean;
  singleTransaction: boolean;
  exitOnError: boolean;
  jobs: string;
}

export const INITIAL_RESTORE_FORM: RestoreForm = {
  content: 'all',
  clean: false,
  create: false,
  noOwner: false,
  noPrivileges: false,
  singleTransaction: false,
  exitOnError: false,
  jobs: '1',
};

export const isArchive = (format: BackupFormat | null) => format !== null && format !== 'plain';

/** Choosing data only unticks "Drop objects first"; ticking single transaction unticks create. */
export function changeRestoreForm(form: RestoreForm, patch: Partial<RestoreForm>): RestoreForm {
  const next = { ...form, ...patch };
  if (patch.content === 'data_only') next.clean = false;
  if (patch.singleTransaction) next.create = false;
  return next;
}

export function restoreOptions(form: RestoreForm, format: BackupFormat): RestoreOptions {
  if (!isArchive(format)) {
    return {
      content: 'all',
      clean: false,
      create: false,
      noOwner: false,
      noPrivileges: false,
      singleTransaction: form.singleTransaction,
      exitOnError: false,
      jobs: null,
    };
  }
  return {
    content: form.content,
    clean: form.clean,
    create: form.create,
    noOwner: form.noOwner,
    noPrivileges: form.noPrivileges,
    singleTransaction: form.singleTransaction,
    exitOnError: form.exitOnError,
    jobs: !form.singleTransaction && format !== 'tar' ? jobCount(form.jobs) : null,
  };
}

/** Whether the database holds anything a restore could collide with. */
export function databaseHoldsObjects(schemas: SchemaInfo[], publicObjects: SchemaObjects | null): boolean {
  if (schemas.some((s) => !s.system && s.name !== 'public')) return true;
  if (!schemas.some((s) => s.name === 'public') || publicObjects === null) return false;
  const o = publicObjects;
  return o.tables.length + o.views.length + o.materializedViews.length + o.sequences.length + o.functions.length + o.types.length > 0;
}

export interface RestoreQuestion {
  title: string;
  message: string;
}

/** The question to ask before restoring, or null when none is needed. */
export function restoreQuestion(database: string, archive: boolean, form: RestoreForm, holdsObjects: boolean): RestoreQuestion | null {
  if (archive && form.clean) {
    const dropped = form.create
      ? ' With "create the database" as well, the database named inside the backup, which may differ from ' +
        `${database}, is dropped and re-created with all its data.`
      : '';
    return {
      title: 'Drop objects and restore?',
      message:
        `Restoring with "drop objects first" deletes the objects of ${database} that the backup also holds, ` +
        `with their data, before recreating them.${dropped} This can't be undone.`,
    };
  }
  if (holdsObjects) {
    return {
      title: 'Restore into a database that has data?',
      message:
        `${database} already has objects. Restoring into it can fail on the ones that exist, and a SQL file may ` +
        'add its rows to the ones already there.',
    };
  }
  return null;
}

/** "Restored in 2.5 s, with 3 errors." and its like. */
export function restoredText(elapsedMs: number, errorCount: number): string {
  const seconds = (elapsedMs / 1000).toFixed(1);
  if (errorCount === 0) return `Restored in ${seconds} s.`;
  return `Restored in ${seconds} s, with ${errorCount} error${errorCount > 1 ? 's' : ''}.`;
}

export const SHOWN_RESTORE_ERRORS = 20;
