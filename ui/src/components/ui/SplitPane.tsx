import { useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from 'react';
import { lockCursor, unlockCursor } from '../../stores/layout/uiStore';

/** The ratio range of a split whose container is `length` pixels long. */
export function splitLimits(length: number, minSize: number): [number, number] {
  if (length > 2 * minSize) return [minSize / length, 1 - minSize / length];
  return [0.1, 0.9];
}

export function clampRatio(ratio: number, length: number, minSize: number): number {
  const [lo, hi] = splitLimits(length, minSize);
  return Math.min(Math.max(ratio, lo), hi);
}

export function SplitPane({
  direction,
  first,
  second,
  ratio,
  onChange,
  minSize = 100,
  defaultRatio = 0.5,
  label,
}: {
  direction: 'horizontal' | 'vertical';
  first: ReactNode;
  second: ReactNode;
  ratio: number;
  onChange: (ratio: number) => void;
  minSize?: number;
  defaultRatio?: number;
  label: string;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  const horizontal = direction === 'horizontal';
  const length = () => {
    const r = box.current?.getBoundingClientRect();
    return r ? (horizontal ? r.width : r.height) : 0;
  };
  const set = (value: number) => onChange(clampRatio(value, length(), minSize));

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    setDragging(true);
    document.body.style.userSelect = 'none';
    lockCursor(horizontal ? 'col-resize' : 'row-resize');
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!dragging || !box.current) return;
    const r = box.current.getBoundingClientRect();
    const offset = horizontal ? e.clientX - r.left : e.clientY - r.top;
    set(offset / (horizontal ? r.width : r.height));
  };
  const end = (e: PointerEvent<HTMLDivElement>) => {
    if (!dragging) return;
    if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    setDragging(false);
    document.body.style.userSelect = '';
    unlockCursor();
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const [lo, hi] = splitLimits(length(), minSize);
    const lower = horizontal ? 'ArrowLeft' : 'ArrowUp';
    const raise = horizontal ? 'ArrowRight' : 'ArrowDown';
    if (e.key === lower) set(ratio - 0.02);
    else if (e.key === raise) set(ratio + 0.02);
    else if (e.key === 'Home') onChange(lo);
    else if (e.key === 'End') onChange(hi);
    else return;
    e.preventDefault();
  };

  return (
    <div ref={box} className={`split split-${direction}`}>
      <div className="split-pane" style={{ flex: `0 0 ${ratio * 100}%` }}>
        {first}
      </div>
      <div
        className={`split-separator ${dragging ? 'is-dragging' : ''}`}
        role="separator"
        aria-orientation={horizontal ? 'vertical' : 'horizontal'}
        aria-label={label}
        aria-valuenow={Math.round(ratio * 100)}
        aria-valuemin={0}
        aria-valuemax={100}
        tabIndex={0}
        title="Drag to resize - double-click to reset"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={end}
        onPointerCancel={end}
        onKeyDown={onKeyDown}
        onDoubleClick={() => set(defaultRatio)}
      />
      <div className="split-pane split-pane-rest">{second}</div>
    </div>
  );
}
