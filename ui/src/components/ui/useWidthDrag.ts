// Dragging a vertical separator to change a width: the pointer is captured, text selection is off
// and the column-resize cursor shows everywhere while the drag lasts.

import { useRef, useState, type PointerEvent } from 'react';
import { lockCursor, unlockCursor } from '../../stores/layout/uiStore';

/** Handlers for the separator; `resize` gets the width at the drag's start and the pointer's horizontal movement. */
export function useWidthDrag(currentWidth: () => number, resize: (startWidth: number, movedX: number) => void) {
  const start = useRef<{ x: number; width: number } | null>(null);
  const [dragging, setDragging] = useState(false);
  const end = (e: PointerEvent<HTMLElement>) => {
    if (!start.current) return;
    if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    start.current = null;
    setDragging(false);
    document.body.style.userSelect = '';
    unlockCursor();
  };
  return {
    dragging,
    handlers: {
      onPointerDown: (e: PointerEvent<HTMLElement>) => {
        if (e.button !== 0) return;
        e.currentTarget.setPointerCapture(e.pointerId);
        start.current = { x: e.clientX, width: currentWidth() };
        setDragging(true);
        document.body.style.userSelect = 'none';
        lockCursor('col-resize');
      },
      onPointerMove: (e: PointerEvent<HTMLElement>) => {
        if (start.current) resize(start.current.width, e.clientX - start.current.x);
      },
      onPointerUp: end,
      onPointerCancel: end,
    },
  };
}
