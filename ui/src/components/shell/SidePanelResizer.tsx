import { useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { useStore } from 'zustand';
import {
  clampSidebarWidth,
  DEFAULT_SIDEBAR_WIDTH,
  lockCursor,
  MIN_SIDEBAR_WIDTH,
  setSidebarWidth,
  uiStore,
  unlockCursor,
} from '../../stores/layout/uiStore';
import { Tip } from '../ui/Tooltip';

export function SidePanelResizer() {
  const width = useStore(uiStore, (s) => s.sidebarWidth);
  const start = useRef<{ x: number; width: number } | null>(null);
  const [dragging, setDragging] = useState(false);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    start.current = { x: e.clientX, width: uiStore.getState().sidebarWidth };
    setDragging(true);
    document.body.style.userSelect = 'none';
    lockCursor('col-resize');
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!start.current) return;
    setSidebarWidth(clampSidebarWidth(start.current.width + e.clientX - start.current.x));
  };
  const end = (e: PointerEvent<HTMLDivElement>) => {
    if (!start.current) return;
    if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    start.current = null;
    setDragging(false);
    document.body.style.userSelect = '';
    unlockCursor();
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    setSidebarWidth(clampSidebarWidth(width + (e.key === 'ArrowLeft' ? -16 : 16)));
  };

  return (
    <Tip content="Drag to resize - double-click to reset" side="right">
      <div
        className={`side-resizer ${dragging ? 'is-dragging' : ''}`}
        role="separator"
        aria-label="Resize side panel"
        aria-orientation="vertical"
        aria-valuenow={width}
        aria-valuemin={MIN_SIDEBAR_WIDTH}
        tabIndex={0}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={end}
        onPointerCancel={end}
        onKeyDown={onKeyDown}
        onDoubleClick={() => setSidebarWidth(DEFAULT_SIDEBAR_WIDTH)}
      />
    </Tip>
  );
}
