// A schema diagram tab: the tables of one schema joined by their foreign keys,
// all of them or one table with its neighbours, exported as an SVG file.

import { Download, RefreshCw } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { toast } from 'sonner';
import { useStore } from 'zustand';
import { diagramLayout, keyNeighbours, type SchemaDiagram } from '../../lib/diagramLayout';
import { svgDocument } from '../../lib/diagramSvg';
import { profilesStore } from '../../stores/connections/profilesStore';
import { openTable, type DiagramTab } from '../../stores/tabs/tabsStore';
import { exportDiagramSvg, readSchemaDiagram } from '../../stores/tabs/diagramData';
import { useWidth } from '../console/useWidth';
import { Button } from '../ui/Button';
import { ConnectionBadge } from '../ui/ConnectionBadge';
import { SegmentedControl } from '../ui/SegmentedControl';
import { DiagramCanvas, truncateLabel } from './DiagramCanvas';
import { DiagramSidePanel } from './DiagramSidePanel';
import './diagram.css';

type Scope = 'all' | 'around';

export function DiagramTabView({ tab, active }: { tab: DiagramTab; active: boolean }) {
  const sessionId = useStore(profilesStore, (s) => s.sessions[tab.connection.id]?.sessionId ?? null);
  const color = useStore(profilesStore, (s) => s.profiles.find((p) => p.id === tab.connection.id)?.color ?? null);
  const [data, setData] = useState<SchemaDiagram | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [focus, setFocus] = useState<string | null>(tab.focus);
  const [scope, setScope] = useState<Scope>(tab.focus !== null ? 'around' : 'all');
  const [shown, setShown] = useState(active);
  const [ref, width] = useWidth<HTMLDivElement>();

  useEffect(() => {
    if (active) setShown(true);
  }, [active]);

  const load = async (session: string) => {
    setLoading(true);
    setError(null);
    try {
      setData(await readSchemaDiagram(session, tab.database, tab.schema));
    } catch (err) {
      setError(String(err));
    } finally {
      setLoading(false);
    }
  };

  useEffect(() => {
    if (shown && sessionId) void load(sessionId);
    // Loads when first shown and again for another session, database or schema.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown, sessionId, tab.database, tab.schema]);

  // The structure view's Diagram button on an open tab brings a new focus.
  useEffect(() => {
    if (tab.focus !== null) {
      setFocus(tab.focus);
      setScope('around');
    }
  }, [tab.focus]);

  const tables = data?.tables;
  const effectiveFocus = focus !== null && tables?.some((t) => t.name === focus) ? focus : null;
  const neighbours = useMemo(
    () => (effectiveFocus !== null && data ? keyNeighbours(effectiveFocus, data.foreignKeys, tab.schema) : null),
    [effectiveFocus, data, tab.schema],
  );
  const around = scope === 'around' && neighbours !== null;
  // Selecting a table while every table is drawn keeps the layout, and so the pan and zoom.
  const drawnAround = around ? neighbours : null;
  const layout = useMemo(() => {
    if (!data) return null;
    const drawn = drawnAround ? data.tables.filter((t) => drawnAround.has(t.name)) : data.tables;
    return diagramLayout(tab.schema, drawn, data.foreignKeys);
  }, [data, drawnAround, tab.schema]);

  const open = (table: string) => {
    const t = data?.tables.find((x) => x.name === table);
    if (!t || !sessionId) return;
    void openTable(sessionId, tab.connection, tab.database, tab.schema, t.name, t.kind);
  };

  const exportSvg = async () => {
    if (!layout) return;
    try {
      const path = await exportDiagramSvg(`${tab.database}-${tab.schema}.svg`, () => svgDocument(layout, `${tab.database}.${tab.schema}`));
      if (path) toast.success('Diagram exported', { description: path });
    } catch (err) {
      toast.error('Export failed', { description: String(err) });
    }
  };

  const wide = width >= 640;
  const place = `${tab.database}.${tab.schema}`;
  let body;
  if (error !== null) body = <pre className="diagram-error">{error}</pre>;
  else if (data && data.tables.length === 0) body = <div className="diagram-message">No tables in {tab.schema}.</div>;
  else if (data && layout) {
    body = (
      <div className="diagram-body">
        <DiagramCanvas
          layout={layout}
          selected={effectiveFocus}
          neighbours={neighbours}
          onSelect={(table) => {
            setFocus(table);
            if (table === null) setScope('all');
          }}
          onOpen={open}
        />
        {width >= 760 ? (
          <DiagramSidePanel
            data={data}
            schema={tab.schema}
            selected={effectiveFocus}
            onSelect={setFocus}
            onOpen={sessionId ? open : null}
          />
        ) : null}
      </div>
    );
  } else body = <div className="diagram-message">{loading ? 'Reading the schema…' : null}</div>;

  return (
    <div ref={ref} className={`diagram-tab${width < 980 ? ' is-narrow' : ''}`}>
      <div className="table-tab-toolbar">
        <span className="diagram-chip" title={`${place} on ${tab.connection.name}`}>
          <ConnectionBadge id={tab.connection.id} name={tab.connection.name} color={color} size="sm" />
          <span>{place}</span>
        </span>
        <SegmentedControl<Scope>
          label="Scope"
          value={around ? 'around' : 'all'}
          onChange={setScope}
          options={[
            { value: 'all', label: data ? `All tables (${data.tables.length})` : 'All tables' },
            effectiveFocus !== null
              ? {
                  value: 'around',
                  label: `Around ${truncateLabel(effectiveFocus, 24)}`,
                  title: `${effectiveFocus} and the tables its keys touch`,
                }
              : { value: 'around', label: 'Around a table', title: 'Select a table first' },
          ]}
        />
        <span className="console-toolbar-spacer" />
        <Button
          size="sm"
          variant="ghost"
          title="Read the schema again"
          disabled={loading || !sessionId}
          onClick={() => sessionId && void load(sessionId)}
        >
          <RefreshCw size={13} aria-hidden className={loading ? 'spin' : undefined} />
          {wide ? <span>Refresh</span> : null}
        </Button>
        <Button size="sm" variant="ghost" title="Save the diagram as an SVG file" disabled={!layout} onClick={() => void exportSvg()}>
          <Download size={13} aria-hidden />
          {wide ? <span>Export SVG</span> : null}
        </Button>
      </div>
      {body}
    </div>
  );
}
