import type { KeyboardEvent } from 'react';
import { useStore } from 'zustand';
import { clampSidebarWidth, DEFAULT_SIDEBAR_WIDTH, MIN_SIDEBAR_WIDTH, setSidebarWidth, uiStore } from '../../stores/layout/uiStore';
import { Tip } from '../ui/Tooltip';
import { useWidthDrag } from '../ui/useWidthDrag';

export function SidePanelResizer() {
  const width = useStore(uiStore, (s) => s.sidebarWidth);
  const { dragging, handlers } = useWidthDrag(
    () => uiStore.getState().sidebarWidth,
    (startWidth, movedX) => setSidebarWidth(clampSidebarWidth(startWidth + movedX)),
  );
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
        {...handlers}
        onKeyDown={onKeyDown}
        onDoubleClick={() => setSidebarWidth(DEFAULT_SIDEBAR_WIDTH)}
      />
    </Tip>
  );
}
