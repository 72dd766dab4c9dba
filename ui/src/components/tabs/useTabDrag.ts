import { useRef, type PointerEvent as ReactPointerEvent } from 'react';
import { tabDragStore, moveToGroup, type DragTarget } from '../../stores/tabs/tabGroupsStore';
import { openInPane, openToSide, PANES_FULL_TOAST } from '../../stores/layout/panesStore';
import { lockCursor, unlockCursor } from '../../stores/layout/uiStore';
import { toast } from 'sonner';

const THRESHOLD = 5;

function targetAt(x: number, y: number): DragTarget {
  const el = document.elementFromPoint(x, y);
  if (!el) return null;
  const pane = el.closest<HTMLElement>('[data-drop-pane]');
  if (pane) return { kind: 'pane', pane: Number(pane.dataset.dropPane) };
  if (el.closest('[data-drop-side]')) return { kind: 'side' };
  const group = el.closest<HTMLElement>('[data-drop-group]');
  if (group) return { kind: 'group', groupId: group.dataset.dropGroup ?? '', manual: group.dataset.manual === 'true' };
  return null;
}

function drop(tabId: string, target: DragTarget): void {
  if (!target) return;
  if (target.kind === 'pane') openInPane(tabId, target.pane);
  else if (target.kind === 'side') {
    if (!openToSide(tabId)) toast(PANES_FULL_TOAST.title, { description: PANES_FULL_TOAST.description });
  } else moveToGroup(tabId, target.manual ? target.groupId : null);
}

/** Starts watching the pointer on a primary press; drags once it moved 5 px. */
export function useTabDrag(tabId: string, label: string) {
  const cleanup = useRef<(() => void) | null>(null);
  return (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    if ((e.target as Element).closest('[data-tab-close]')) return;
    cleanup.current?.();
    const startX = e.clientX;
    const startY = e.clientY;
    let dragging = false;

    const move = (ev: PointerEvent) => {
      if (!dragging) {
        if (Math.hypot(ev.clientX - startX, ev.clientY - startY) < THRESHOLD) return;
        dragging = true;
        lockCursor('grabbing');
      }
      tabDragStore.setState({ tabId, label, x: ev.clientX, y: ev.clientY, target: targetAt(ev.clientX, ev.clientY) });
    };
    const finish = (commit: boolean) => {
      const target = tabDragStore.getState().target;
      stop();
      if (!dragging) return;
      unlockCursor();
      tabDragStore.setState({ tabId: null, label: '', target: null });
      if (commit) {
        // Swallow the click that this release produces.
        const swallow = (ce: MouseEvent) => {
          ce.stopPropagation();
          ce.preventDefault();
        };
        window.addEventListener('click', swallow, { capture: true, once: true });
        window.setTimeout(() => window.removeEventListener('click', swallow, { capture: true }), 0);
        drop(tabId, target);
      }
    };
    const up = () => finish(true);
    const cancel = () => finish(false);
    const key = (ev: KeyboardEvent) => {
      if (ev.key === 'Escape' && dragging) {
        ev.preventDefault();
        ev.stopPropagation();
        finish(false);
      }
    };
    const stop = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', cancel);
      window.removeEventListener('keydown', key, true);
      cleanup.current = null;
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', cancel);
    window.addEventListener('keydown', key, true);
    cleanup.current = stop;
  };
}
