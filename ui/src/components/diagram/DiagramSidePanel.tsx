// The keys of the selected table beside the diagram.

import { ExternalLink, KeyRound, Link } from 'lucide-react';
import { shortTypeName, type SchemaDiagram } from '../../lib/diagramLayout';
import { formatCount } from '../../lib/format';
import { Button } from '../ui/Button';

export function DiagramSidePanel({
  data,
  schema,
  selected,
  onSelect,
  onOpen,
}: {
  data: SchemaDiagram;
  schema: string;
  selected: string | null;
  onSelect: (table: string) => void;
  onOpen: ((table: string) => void) | null;
}) {
  const table = selected === null ? undefined : data.tables.find((t) => t.name === selected);
  if (!table) {
    return (
      <aside className="diagram-side">
        <p className="diagram-side-empty">Click a table to see its keys.</p>
      </aside>
    );
  }
  const own = data.foreignKeys.filter((k) => k.table === table.name);
  const incoming = data.foreignKeys.filter((k) => k.refSchema === schema && k.refTable === table.name);
  return (
    <aside className="diagram-side" aria-label={`Keys of ${table.name}`}>
      <header className="diagram-side-head">
        <span className="diagram-side-name">{table.name}</span>
        {table.rowEstimate != null ? <span className="diagram-side-muted">~{formatCount(table.rowEstimate)} rows</span> : null}
        <span className="console-toolbar-spacer" />
        {onOpen ? (
          <Button variant="ghost" size="icon-xs" aria-label="Open the table" title="Open the table" onClick={() => onOpen(table.name)}>
            <ExternalLink size={13} />
          </Button>
        ) : null}
      </header>
      <h3 className="diagram-side-section">
        Columns <span className="diagram-side-muted">{table.columns.length}</span>
      </h3>
      <ul className="diagram-side-list">
        {table.columns.map((c) => (
          <li key={c.name} className="diagram-side-column">
            <span className="diagram-side-icon">
              {c.pk ? <KeyRound size={12} className="diagram-pk" /> : c.fk ? <Link size={12} className="diagram-fk" /> : null}
            </span>
            <span className="diagram-side-colname">{c.name}</span>
            <span className="diagram-side-muted">{shortTypeName(c.type)}</span>
          </li>
        ))}
      </ul>
      <h3 className="diagram-side-section">
        References <span className="diagram-side-muted">{own.length}</span>
      </h3>
      {own.length === 0 ? <p className="diagram-side-none">None</p> : null}
      {own.map((k) => {
        const elsewhere = k.refSchema !== schema;
        return (
          <button
            key={k.name}
            type="button"
            className="diagram-side-key"
            title={k.name}
            disabled={elsewhere}
            onClick={() => onSelect(k.refTable)}
          >
            <span>
              {k.columns.join(', ')} → {elsewhere ? `${k.refSchema}.` : ''}
              {k.refTable}
            </span>
            <span className="diagram-side-muted">n : 1</span>
          </button>
        );
      })}
      <h3 className="diagram-side-section">
        Referenced by <span className="diagram-side-muted">{incoming.length}</span>
      </h3>
      {incoming.length === 0 ? <p className="diagram-side-none">None</p> : null}
      {incoming.map((k) => (
        <button key={`${k.table}/${k.name}`} type="button" className="diagram-side-key" title={k.name} onClick={() => onSelect(k.table)}>
          <span>
            {k.table}.{k.columns.join(', ')}
          </span>
          <span className="diagram-side-muted">1 : n</span>
        </button>
      ))}
    </aside>
  );
}
