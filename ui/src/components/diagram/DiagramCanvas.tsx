// The drawing of a schema diagram: pan with a drag or the wheel, zoom with
// Ctrl+wheel or the buttons, click a table to trace its keys, double-click to open it.

import { KeyRound, Link, Maximize, Minus, Plus } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { BOX_WIDTH, HEADER_HEIGHT, ROW_HEIGHT, shortTypeName, type DiagramBox, type DiagramLayout } from '../../lib/diagramLayout';
import { formatCount } from '../../lib/format';
import { Button } from '../ui/Button';

export interface View {
  x: number;
  y: number;
  k: number;
}

export function clampZoom(k: number): number {
  return Math.min(2.5, Math.max(0.15, k));
}

/** The view that shows the whole drawing centred in a canvas of w × h. */
export function fitView(width: number, height: number, w: number, h: number): View {
  const k = clampZoom(Math.min((w - 32) / width, (h - 32) / height, 1));
  return { k, x: Math.max(16, (w - width * k) / 2), y: Math.max(16, (h - height * k) / 2) };
}

/** Zooms to k' keeping the point p of the canvas where it is. */
export function zoomAbout(view: View, k: number, px: number, py: number): View {
  const next = clampZoom(k);
  return { k: next, x: px - ((px - view.x) / view.k) * next, y: py - ((py - view.y) / view.k) * next };
}

export function truncateLabel(text: string, n: number): string {
  return text.length > n ? `${text.slice(0, n - 1)}…` : text;
}

interface Drag {
  pointer: number;
  startX: number;
  startY: number;
  view: View;
  table: string | null;
  moved: boolean;
}

export function DiagramCanvas({
  layout,
  selected,
  neighbours,
  onSelect,
  onOpen,
}: {
  layout: DiagramLayout;
  selected: string | null;
  neighbours: Set<string> | null;
  onSelect: (table: string | null) => void;
  onOpen: (table: string) => void;
}) {
  const host = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ w: 0, h: 0 });
  const [view, setView] = useState<View>({ x: 16, y: 16, k: 1 });
  const fitted = useRef<DiagramLayout | null>(null);
  const drag = useRef<Drag | null>(null);
  const lastClick = useRef<{ table: string; at: number } | null>(null);

  useLayoutEffect(() => {
    const el = host.current;
    if (!el || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() => setSize({ w: el.clientWidth, h: el.clientHeight }));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const fit = useCallback(() => {
    if (size.w === 0 || size.h === 0) return;
    setView(fitView(layout.width, layout.height, size.w, size.h));
    fitted.current = layout;
  }, [layout, size.w, size.h]);

  // A new layout is fitted as soon as the canvas has a size.
  useEffect(() => {
    if (fitted.current !== layout) fit();
  }, [layout, fit]);

  useEffect(() => {
    const el = host.current;
    if (!el) return undefined;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const rect = el.getBoundingClientRect();
      if (e.ctrlKey || e.metaKey) {
        setView((v) => zoomAbout(v, v.k * Math.exp(-e.deltaY * 0.01), e.clientX - rect.left, e.clientY - rect.top));
      } else {
        setView((v) => ({ ...v, x: v.x - e.deltaX, y: v.y - e.deltaY }));
      }
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);

  const boxById = new Map(layout.boxes.map((b) => [b.id, b]));
  const selectedId = selected === null ? null : (layout.boxes.find((b) => !b.stub && b.name === selected)?.id ?? null);

  const zoomCentre = (factor: number) => setView((v) => zoomAbout(v, v.k * factor, size.w / 2, size.h / 2));

  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || (e.target as Element).closest('button')) return;
    const marked = (e.target as Element).closest('[data-diagram-table]');
    drag.current = {
      pointer: e.pointerId,
      startX: e.clientX,
      startY: e.clientY,
      view,
      table: marked?.getAttribute('data-diagram-table') ?? null,
      moved: false,
    };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: React.PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId) return;
    const dx = e.clientX - d.startX;
    const dy = e.clientY - d.startY;
    if (!d.moved && Math.abs(dx) + Math.abs(dy) < 4) return;
    d.moved = true;
    setView({ ...d.view, x: d.view.x + dx, y: d.view.y + dy });
  };
  const onPointerUp = (e: React.PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId) return;
    drag.current = null;
    if (d.moved) return;
    const now = performance.now();
    const previous = lastClick.current;
    if (d.table !== null && previous && previous.table === d.table && now - previous.at <= 400) {
      lastClick.current = null;
      onOpen(d.table);
      return;
    }
    lastClick.current = d.table !== null ? { table: d.table, at: now } : null;
    onSelect(d.table);
  };

  return (
    <div
      ref={host}
      className="diagram-canvas"
      data-zoom={view.k.toFixed(3)}
      style={{ backgroundSize: `${20 * view.k}px ${20 * view.k}px`, backgroundPosition: `${view.x}px ${view.y}px` }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => {
        drag.current = null;
      }}
    >
      <svg className="diagram-svg" role="img" aria-label="Schema diagram" width="100%" height="100%">
        <g transform={`translate(${view.x} ${view.y}) scale(${view.k})`}>
          {layout.edges.map((e, i) => {
            const mine = selectedId !== null && (e.from === selectedId || e.to === selectedId);
            const target = boxById.get(e.to);
            return (
              <path
                key={i}
                d={e.d}
                fill="none"
                className={mine ? 'diagram-edge is-traced' : 'diagram-edge'}
                opacity={selected !== null && !mine ? 0.35 : 1}
              >
                <title>{`${e.key.table}.${e.key.columns.join(', ')} → ${target?.name ?? e.key.refTable}.${e.key.refColumns.join(', ')}`}</title>
              </path>
            );
          })}
          {layout.boxes.map((b) => (
            <DiagramBoxView
              key={b.id}
              box={b}
              selected={!b.stub && b.name === selected}
              dimmed={selected !== null && neighbours !== null && !b.stub && !neighbours.has(b.name)}
            />
          ))}
        </g>
      </svg>
      <div className="diagram-zoom">
        <Button variant="secondary" size="icon-sm" aria-label="Zoom in" title="Zoom in" onClick={() => zoomCentre(1.2)}>
          <Plus size={14} />
        </Button>
        <Button variant="secondary" size="icon-sm" aria-label="Zoom out" title="Zoom out" onClick={() => zoomCentre(1 / 1.2)}>
          <Minus size={14} />
        </Button>
        <Button variant="secondary" size="icon-sm" aria-label="Fit to view" title="Fit to view" onClick={fit}>
          <Maximize size={14} />
        </Button>
      </div>
      <div className="diagram-legend" aria-hidden="true">
        <svg width="46" height="12" viewBox="0 0 46 12">
          <path d="M 2 6 H 44 M 12 6 L 2 1 M 12 6 L 2 11 M 36 1 L 36 11" fill="none" className="diagram-edge" />
        </svg>
        <span>many → one</span>
        <span className="diagram-hint">Click a table to trace its keys · double-click to open it · Ctrl+wheel zooms</span>
      </div>
    </div>
  );
}

function DiagramBoxView({ box, selected, dimmed }: { box: DiagramBox; selected: boolean; dimmed: boolean }) {
  const right = BOX_WIDTH - 12;
  const showEstimate = box.rowEstimate !== null;
  return (
    <g
      transform={`translate(${box.x} ${box.y})`}
      className={`diagram-box${box.stub ? ' is-stub' : ''}${selected ? ' is-selected' : ''}`}
      opacity={dimmed ? 0.45 : 1}
      data-diagram-table={box.stub ? undefined : box.name}
      data-diagram-box={box.label}
    >
      <rect className="diagram-box-frame" width={BOX_WIDTH} height={box.h} rx={6} strokeDasharray={box.stub ? '4 3' : undefined} />
      <path
        className="diagram-box-head"
        d={`M 0 ${HEADER_HEIGHT} V 6 A 6 6 0 0 1 6 0 H ${BOX_WIDTH - 6} A 6 6 0 0 1 ${BOX_WIDTH} 6 V ${HEADER_HEIGHT} Z`}
      />
      <line className="diagram-box-rule" x1={0} y1={HEADER_HEIGHT} x2={BOX_WIDTH} y2={HEADER_HEIGHT} />
      <text x={12} y={19.5} className="diagram-box-title">
        <title>{box.label}</title>
        {truncateLabel(box.label, showEstimate ? 22 : 30)}
      </text>
      {showEstimate ? (
        <text x={right} y={19.5} textAnchor="end" className="diagram-box-estimate">
          ~{formatCount(box.rowEstimate ?? 0)}
        </text>
      ) : null}
      {box.columns.map((c) => {
        const short = shortTypeName(c.type);
        return (
          <g key={c.name} transform={`translate(0 ${HEADER_HEIGHT + c.row * ROW_HEIGHT})`}>
            <title>{`${c.name} ${c.type}${c.notNull ? ' not null' : ''}`}</title>
            {c.pk ? (
              <KeyRound x={10} y={5} width={12} height={12} className="diagram-pk" />
            ) : c.fk ? (
              <Link x={10} y={5} width={12} height={12} className="diagram-fk" />
            ) : null}
            <text x={28} y={15} className={c.pk || c.fk ? 'diagram-col is-key' : 'diagram-col'}>
              {truncateLabel(c.name, Math.max(10, 30 - short.length))}
            </text>
            <text x={right} y={15} textAnchor="end" className="diagram-type">
              {truncateLabel(short, 16)}
            </text>
          </g>
        );
      })}
      {box.hidden > 0 ? (
        <text x={28} y={HEADER_HEIGHT + box.columns.length * ROW_HEIGHT + 15} className="diagram-more">
          +{box.hidden} more {box.hidden === 1 ? 'column' : 'columns'}
        </text>
      ) : null}
    </g>
  );
}
