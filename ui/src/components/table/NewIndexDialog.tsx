import { useState } from 'react';
import { createIndexSql, indexMethods, indexNameFor, openSqlInConsole, type IndexMethod } from '../../lib/sqlGenerators';
import type { ColumnInfo, ConnectionRef } from '../../lib/types';
import { DialogFrame } from '../dialogs/DialogFrame';
import { Button } from '../ui/Button';
import { SegmentedControl } from '../ui/SegmentedControl';
import { SqlText } from '../ui/SqlText';

export const indexMethodHints: Record<IndexMethod, string> = {
  btree: 'Equality and range lookups, ordering. The default for almost everything.',
  hash: 'Equality lookups only.',
  gin: 'Arrays, jsonb, full-text search. Plain scalar columns need the btree_gin extension.',
  gist: 'Geometry, ranges, nearest-neighbour. Plain scalar columns need the btree_gist extension.',
  brin: 'Very large tables whose values follow the physical order, like timestamps in an append-only log.',
};

export function NewIndexDialog({
  connection,
  database,
  schema,
  table,
  columns,
  onClose,
}: {
  connection: ConnectionRef;
  database: string;
  schema: string;
  table: string;
  columns: ColumnInfo[];
  onClose: () => void;
}) {
  const [method, setMethod] = useState<IndexMethod>('btree');
  const [chosen, setChosen] = useState<string[]>([]);
  const [unique, setUnique] = useState(false);
  const [typed, setTyped] = useState<string | null>(null);
  const shownName = typed ?? indexNameFor(table, chosen);
  const name = shownName.trim();
  const preview =
    chosen.length > 0 && name !== '' ? createIndexSql(schema, table, name, method, chosen, unique && method === 'btree') : null;

  const chooseMethod = (m: IndexMethod) => {
    setMethod(m);
    if (m === 'hash') setChosen((c) => c.slice(0, 1));
  };
  const toggle = (column: string) => setChosen((c) => (c.includes(column) ? c.filter((x) => x !== column) : [...c, column]));

  return (
    <DialogFrame
      title={`New index on ${schema}.${table}`}
      width="36rem"
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button
            variant="primary"
            disabled={preview === null}
            onClick={() => {
              if (preview) openSqlInConsole(connection, database, preview);
              onClose();
            }}
          >
            Open in console
          </Button>
        </>
      }
    >
      <div className="new-index">
        <div className="field-label">Method</div>
        <SegmentedControl
          label="Index method"
          value={method}
          onChange={chooseMethod}
          options={indexMethods.map((m) => ({ value: m, label: m }))}
        />
        <div className="new-index-hint">{indexMethodHints[method]}</div>
        <div className="field-label">Columns</div>
        <div className="new-index-columns">
          {columns.map((c) => {
            const position = chosen.indexOf(c.name);
            const disabled = method === 'hash' && chosen.length > 0 && position < 0;
            return (
              <label key={c.name} className={`new-index-column ${disabled ? 'is-disabled' : ''}`}>
                <input type="checkbox" checked={position >= 0} disabled={disabled} onChange={() => toggle(c.name)} />
                <span>{c.name}</span>
                <span className="row-card-dim">{c.typeName}</span>
                {position >= 0 ? <span className="new-index-pos">{position + 1}</span> : null}
              </label>
            );
          })}
        </div>
        <label className="field-label" htmlFor="new-index-name">
          Name
        </label>
        <input id="new-index-name" className="input" value={shownName} onChange={(e) => setTyped(e.target.value)} spellCheck={false} />
        <label className="new-index-unique">
          <input type="checkbox" checked={unique} disabled={method !== 'btree'} onChange={(e) => setUnique(e.target.checked)} /> Unique
        </label>
        {preview ? <SqlText sql={preview} /> : <div className="row-card-note">Pick at least one column.</div>}
      </div>
    </DialogFrame>
  );
}
