// Explorer menu entries whose dialogs or tabs are built elsewhere. An entry shows
// only once its flag is on; switch a flag on together with the work it opens.
export const menuFeatures = {
  /** "Back up with pg_dump..." on a database: the backup dialog. */
  backup: true,
  /** "Restore from a backup..." on a database: the restore dialog. */
  restore: true,
  /** "Run SQL file..." on a database: the run SQL file dialog. */
  runSqlFile: true,
  /** "Import CSV..." on a table: the CSV import dialog. */
  importCsv: true,
  /** "Schema diagram" on a schema and "Show in schema diagram" on a table: the diagram tab. */
  schemaDiagram: true,
};

export type MenuFeatures = typeof menuFeatures;
