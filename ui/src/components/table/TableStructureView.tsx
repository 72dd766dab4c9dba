// The Structure face of a table tab: a reading of the relation's description with
// actions that open SQL in a new console.

import { KeyRound, Link2 } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { toast } from 'sonner';
import { useStore } from 'zustand';
import { formatBytes, formatCount } from '../../lib/format';
import { dropIndexSql, dropTriggerSql, openSqlInConsole, refreshMatViewSql, reindexSql, triggerToggleSql } from '../../lib/sqlGenerators';
import { profilesStore } from '../../stores/connections/profilesStore';
import { openConsole, openDiagram, type TableTab } from '../../stores/tabs/tabsStore';
import { setScript } from '../../stores/consoles/consolesStore';
import { copyText } from '../grid/cells';
import { Button } from '../ui/Button';
import { MoreMenu } from '../ui/Menus';
import { SqlText } from '../ui/SqlText';
import { useWidth } from '../console/useWidth';
import { singleColumnForeignKeys } from './matchCondition';
import { NewIndexDialog } from './NewIndexDialog';

export const relationKindLabels: Record<string, string> = {
  r: 'Table',
  p: 'Partitioned table',
  f: 'Foreign table',
  v: 'View',
  m: 'Materialized view',
  S: 'Sequence',
};
export const constraintKindLabels: Record<string, string> = {
  p: 'PRIMARY KEY',
  u: 'UNIQUE',
  f: 'FOREIGN KEY',
  c: 'CHECK',
  x: 'EXCLUDE',
  t: 'TRIGGER',
};
export const triggerStateLabels: Record<string, string> = { O: 'enabled', D: 'disabled', R: 'replica only', A: 'always' };

function Section({ title, count, extra, children }: { title: string; count?: number; extra?: ReactNode; children: ReactNode }) {
  return (
    <section className="structure-section">
      <h3 className="structure-head">
        {title} {count !== undefined ? <span className="row-panel-count">{count}</span> : null}
        {extra ? <span className="structure-extra">{extra}</span> : null}
      </h3>
      {children}
    </section>
  );
}

export function TableStructureView({ tab }: { tab: TableTab }) {
  const [ref, width] = useWidth<HTMLDivElement>();
  const session = useStore(profilesStore, (s) => s.sessions[tab.connection.id] ?? null);
  const [newIndex, setNewIndex] = useState(false);
  const info = tab.info;
  if (!info) {
    return <div className="structure-empty">{tab.infoError ? <span className="text-danger">{tab.infoError}</span> : 'Loading…'}</div>;
  }
  const isView = info.kind === 'v' || info.kind === 'm';
  const openSql = (text: string) => openSqlInConsole(tab.connection, tab.database, text);
  const openDdl = () => {
    if (!session) return;
    const id = openConsole(tab.connection, tab.database);
    setScript(id, info.ddl);
  };
  const fks = singleColumnForeignKeys(info);
  const maxScans = Math.max(1, ...info.indexes.map((i) => i.scans ?? 0));
  const wide = width > 1080;

  return (
    <div ref={ref} className="structure">
      <div className="structure-main">
        <div className="structure-summary">
          <span>{relationKindLabels[info.kind] ?? info.kind}</span>
          <span className="data-text">
            {info.schema}.{info.name}
          </span>
          {info.rowEstimate !== null ? <span>~{formatCount(info.rowEstimate)} rows</span> : null}
          {info.sizeBytes !== null ? <span>{formatBytes(info.sizeBytes)} on disk</span> : null}
          {info.stats?.deadRows ? <span title="Dead rows waiting for vacuum">{formatCount(info.stats.deadRows)} dead rows</span> : null}
          {info.stats?.lastAnalyze ? <span>analyzed {info.stats.lastAnalyze.slice(0, 16).replace('T', ' ')}</span> : null}
          {info.comment ? <em>{info.comment}</em> : null}
          <span className="console-toolbar-spacer" />
          {!isView ? (
            <Button
              size="sm"
              title="The schema diagram, around this table"
              onClick={() => openDiagram(tab.connection, tab.database, tab.schema, tab.table)}
            >
              Diagram
            </Button>
          ) : null}
          {!wide ? (
            <Button size="sm" title="Open the DDL in a SQL console" onClick={openDdl}>
              DDL
            </Button>
          ) : null}
        </div>

        {isView && info.viewDefinition ? (
          <Section
            title="Definition"
            extra={
              info.kind === 'm' ? (
                <Button
                  size="sm"
                  variant="ghost"
                  title="Open REFRESH MATERIALIZED VIEW in a console"
                  onClick={() => openSql(refreshMatViewSql(info.schema, info.name, info.indexes))}
                >
                  Refresh materialized view
                </Button>
              ) : null
            }
          >
            <SqlText sql={info.viewDefinition.trim()} />
          </Section>
        ) : null}

        <Section title="Columns" count={info.columns.length}>
          <table className="structure-table">
            <thead>
              <tr>
                <th>#</th>
                <th>Name</th>
                <th>Type</th>
                <th>Null</th>
                <th>Default</th>
                <th>Key / comment</th>
              </tr>
            </thead>
            <tbody>
              {info.columns.map((c) => {
                const fk = fks.get(c.name);
                const dflt =
                  c.identity !== null
                    ? `identity (${c.identity === 'a' ? 'always' : 'by default'})`
                    : c.generated !== null
                      ? `generated: ${c.generated}`
                      : (c.default ?? '');
                return (
                  <tr key={c.name}>
                    <td className="tabular">{c.position}</td>
                    <td>
                      {info.rowKey.includes(c.name) ? (
                        <KeyRound size={11} className="text-keyword" aria-label="Key" />
                      ) : fk ? (
                        <Link2 size={11} className="text-accent" aria-label="Foreign key" />
                      ) : null}{' '}
                      {c.name}
                    </td>
                    <td>
                      {c.typeName}
                      {c.enumValues ? (
                        <span className="row-card-dim" title={c.enumValues.join(', ')}>
                          {' '}
                          enum · {c.enumValues.length} values
                        </span>
                      ) : null}
                    </td>
                    <td>{c.nullable ? <span className="row-card-dim">nullable</span> : <span className="chip">NOT NULL</span>}</td>
                    <td className="structure-default" title={c.generated ?? c.default ?? undefined}>
                      {dflt}
                    </td>
                    <td>{fk ? `→ ${fk.schema !== info.schema ? `${fk.schema}.` : ''}${fk.table}.${fk.column}` : (c.comment ?? '')}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </Section>

        {!isView ? (
          <Section title="Constraints" count={info.constraints.length}>
            {info.constraints.length === 0 ? (
              <div className="row-card-note">None</div>
            ) : (
              <table className="structure-table">
                <thead>
                  <tr>
                    <th>Name</th>
                    <th>Kind</th>
                    <th>Definition</th>
                  </tr>
                </thead>
                <tbody>
                  {info.constraints.map((c) => (
                    <tr key={c.name}>
                      <td>{c.name}</td>
                      <td>
                        <span className={`chip ${c.kind === 'p' ? 'text-keyword' : c.kind === 'f' ? 'text-accent' : ''}`}>
                          {constraintKindLabels[c.kind] ?? c.kind}
                        </span>
                      </td>
                      <td>
                        <SqlText sql={c.definition} />
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </Section>
        ) : null}

        {info.referencedBy.length > 0 ? (
          <Section title="Referenced by" count={info.referencedBy.length}>
            {info.referencedBy.map((k) => (
              <div key={`${k.schema}.${k.table}.${k.name}`} className="structure-line">
                {k.schema}.{k.table} ({k.columns.join(', ')}) → ({k.refColumns.join(', ')}) <span className="row-card-dim">{k.name}</span>
              </div>
            ))}
          </Section>
        ) : null}

        {info.kind !== 'v' ? (
          <Section
            title="Indexes"
            count={info.indexes.length}
            extra={
              <>
                <span className="row-card-dim">scans since the statistics were reset</span>
                {info.kind !== 'f' ? (
                  <Button
                    size="sm"
                    variant="ghost"
                    title="Build a CREATE INDEX for this table in a console"
                    onClick={() => setNewIndex(true)}
                  >
                    New index…
                  </Button>
                ) : null}
              </>
            }
          >
            {info.indexes.length === 0 ? (
              <div className="row-card-note">None</div>
            ) : (
              <table className="structure-table">
                <thead>
                  <tr>
                    <th>Name</th>
                    <th>Method</th>
                    <th>Columns</th>
                    <th className="is-right">Size</th>
                    <th>Scans</th>
                    <th />
                  </tr>
                </thead>
                <tbody>
                  {info.indexes.map((ix) => {
                    const scans = ix.scans ?? 0;
                    return (
                      <tr key={ix.name} title={ix.definition}>
                        <td>
                          {ix.name}{' '}
                          {ix.primary ? (
                            <span className="chip text-keyword">primary</span>
                          ) : ix.unique ? (
                            <span className="chip">unique</span>
                          ) : null}
                          {ix.partial ? (
                            <span className="chip" title={ix.predicate ? `WHERE ${ix.predicate}` : undefined}>
                              partial
                            </span>
                          ) : null}
                          {ix.expression ? <span className="chip">expression</span> : null}
                          {!ix.valid ? (
                            <span
                              className="chip text-danger"
                              title="A failed CREATE INDEX CONCURRENTLY left it invalid: the planner ignores it. Drop it and build it again."
                            >
                              invalid
                            </span>
                          ) : null}
                        </td>
                        <td>{ix.method}</td>
                        <td>
                          {ix.columns.map((c) => (
                            <span key={c} className="chip">
                              {c}
                            </span>
                          ))}
                          {ix.include.length > 0 ? <span className="row-card-dim"> include </span> : null}
                          {ix.include.map((c) => (
                            <span key={c} className="chip is-light">
                              {c}
                            </span>
                          ))}
                          {ix.predicate ? <span className="row-card-dim"> where {ix.predicate}</span> : null}
                        </td>
                        <td className="is-right tabular">{ix.sizeBytes !== null ? formatBytes(ix.sizeBytes) : ''}</td>
                        <td className="tabular">
                          <span className="plan-bar">
                            <span style={{ width: `${(scans / maxScans) * 100}%` }} />
                          </span>{' '}
                          {formatCount(scans)}
                          {scans === 0 && !ix.primary ? <span className="text-warn"> unused</span> : null}
                        </td>
                        <td>
                          <MoreMenu
                            label={`Actions for index ${ix.name}`}
                            align="end"
                            entries={() => [
                              { heading: ix.name },
                              { label: 'Reindex', onSelect: () => void openSql(reindexSql(info.schema, ix.name)) },
                              {
                                label: ix.constraint !== null ? 'Drop its constraint' : 'Drop index',
                                danger: true,
                                onSelect: () => void openSql(dropIndexSql(info.schema, info.name, ix)),
                              },
                            ]}
                          />
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            )}
          </Section>
        ) : null}

        {info.triggers.length > 0 ? (
          <Section title="Triggers" count={info.triggers.length}>
            <table className="structure-table">
              <thead>
                <tr>
                  <th>Name</th>
                  <th>Fires</th>
                  <th>Level</th>
                  <th>Function</th>
                  <th>State</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {info.triggers.map((t) => (
                  <tr key={t.name}>
                    <td style={{ opacity: t.enabled ? 1 : 0.6 }}>
                      {t.name}
                      <div className="row-card-dim">
                        <SqlText sql={t.definition} />
                      </div>
                    </td>
                    <td>
                      {t.timing} {t.events.join(' OR ')}
                    </td>
                    <td>FOR EACH {t.level.toUpperCase()}</td>
                    <td>{t.function}</td>
                    <td className={t.enabledState === 'D' ? 'text-warn' : t.enabledState === 'O' ? 'row-card-dim' : undefined}>
                      {triggerStateLabels[t.enabledState] ?? triggerStateLabels.O}
                    </td>
                    <td>
                      <MoreMenu
                        label={`Actions for trigger ${t.name}`}
                        align="end"
                        entries={() => [
                          { heading: t.name },
                          {
                            label: t.enabledState === 'D' ? 'Enable trigger' : 'Disable trigger',
                            disabled: isView,
                            onSelect: () => void openSql(triggerToggleSql(info.schema, info.name, t.name, t.enabledState === 'D')),
                          },
                          {
                            label: 'Drop trigger',
                            danger: true,
                            onSelect: () => void openSql(dropTriggerSql(info.schema, info.name, t.name)),
                          },
                        ]}
                      />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </Section>
        ) : null}
      </div>
      {wide ? (
        <aside className="structure-ddl">
          <div className="structure-ddl-head">
            <strong>DDL</strong> <span className="row-card-dim">from the catalog</span>
            <span className="console-toolbar-spacer" />
            <Button size="sm" onClick={openDdl}>
              Open in a SQL console
            </Button>
            <Button size="sm" onClick={() => void copyText(info.ddl).then(() => toast.success('Copied the DDL'))}>
              Copy DDL
            </Button>
          </div>
          <SqlText sql={info.ddl} className="is-nowrap" />
        </aside>
      ) : null}
      {newIndex ? (
        <NewIndexDialog
          connection={tab.connection}
          database={tab.database}
          schema={info.schema}
          table={info.name}
          columns={info.columns}
          onClose={() => setNewIndex(false)}
        />
      ) : null}
    </div>
  );
}
