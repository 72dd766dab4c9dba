import type { PaneLayout } from '../../stores/layout/panesStore';

const RECTS: Record<PaneLayout, [number, number, number, number][]> = {
  single: [[2, 2, 12, 12]],
  cols2: [
    [2, 2, 5.5, 12],
    [8.5, 2, 5.5, 12],
  ],
  cols3: [
    [2, 2, 3.33, 12],
    [6.33, 2, 3.33, 12],
    [10.67, 2, 3.33, 12],
  ],
  grid: [
    [2, 2, 5.5, 5.5],
    [8.5, 2, 5.5, 5.5],
    [2, 8.5, 5.5, 5.5],
    [8.5, 8.5, 5.5, 5.5],
  ],
};

export function LayoutIcon({ layout, size = 16 }: { layout: PaneLayout; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" aria-hidden="true">
      {RECTS[layout].map(([x, y, w, h], i) => (
        <rect key={i} x={x} y={y} width={w} height={h} rx={1.2} fill="none" stroke="currentColor" strokeWidth={1.3} />
      ))}
    </svg>
  );
}
