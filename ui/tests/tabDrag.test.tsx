import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render } from '@testing-library/react';
import { TabStrip } from '../src/components/tabs/TabStrip';
import { TooltipProvider } from '../src/components/ui/Tooltip';
import { activateTab, openConsole, tabsStore } from '../src/stores/tabs/tabsStore';
import { createGroup, renameGroup, tabDragStore, tabGroupsStore } from '../src/stores/tabs/tabGroupsStore';
import { connA, connB, resetStores } from './helpers';

let pointAt: Element | null = null;

beforeEach(() => {
  resetStores();
  pointAt = null;
  document.elementFromPoint = vi.fn(() => pointAt) as typeof document.elementFromPoint;
});
afterEach(() => {
  tabDragStore.setState({ tabId: null, label: '', target: null });
});

function setup() {
  const a1 = openConsole(connA, 'app');
  const a2 = openConsole(connA, 'app');
  const b1 = openConsole(connB, 'app');
  activateTab(a1);
  const view = render(
    <TooltipProvider>
      <TabStrip />
    </TooltipProvider>,
  );
  const tab = (id: string) => view.container.querySelector(`[data-tab-id="${id}"]`) as HTMLElement;
  return { a1, a2, b1, view, tab };
}

function pointer(type: string, x: number, y: number, target: EventTarget = window) {
  const e = new MouseEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true, cancelable: true });
  act(() => {
    target.dispatchEvent(e);
  });
}

describe('dragging a tab', () => {
  it('a press that moves 4 px and releases selects the tab and does not drag', () => {
    const { a2, tab } = setup();
    fireEvent.pointerDown(tab(a2), { button: 0, clientX: 100, clientY: 10 });
    pointer('pointermove', 104, 10);
    expect(tabDragStore.getState().tabId).toBeNull();
    pointer('pointerup', 104, 10);
    fireEvent.click(tab(a2));
    expect(tabsStore.getState().activeTabId).toBe(a2);
  });

  it('released over a connection chip, the tab leaves its manual group; the click is swallowed', () => {
    const { a1, a2, view, tab } = setup();
    act(() => {
      renameGroup(createGroup(a2), 'Mine');
    });
    const chip = view.container.querySelector('[data-drop-group="connection:A"]')!;
    expect(chip).toBeTruthy();
    fireEvent.pointerDown(tab(a2), { button: 0, clientX: 100, clientY: 10 });
    pointAt = chip;
    pointer('pointermove', 140, 12);
    expect(tabDragStore.getState()).toMatchObject({ tabId: a2, target: { kind: 'group', groupId: 'connection:A', manual: false } });
    expect(document.documentElement.classList.contains('cursor-locked')).toBe(true);
    pointer('pointerup', 140, 12);
    fireEvent.click(tab(a2));
    expect(tabGroupsStore.getState().membership).toEqual({});
    expect(tabsStore.getState().activeTabId).toBe(a1);
    expect(document.documentElement.classList.contains('cursor-locked')).toBe(false);
  });

  it('Escape ends the drag without a drop', () => {
    const { b1, tab } = setup();
    fireEvent.pointerDown(tab(b1), { button: 0, clientX: 100, clientY: 10 });
    pointer('pointermove', 160, 10);
    expect(tabDragStore.getState().tabId).toBe(b1);
    const esc = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    act(() => {
      window.dispatchEvent(esc);
    });
    expect(esc.defaultPrevented).toBe(true);
    expect(tabDragStore.getState().tabId).toBeNull();
  });

  it('groups by connection with chips, and shows connection names without grouping', () => {
    const { view } = setup();
    expect(view.container.querySelectorAll('.group-chip')).toHaveLength(2);
    expect(view.container.querySelectorAll('.tab-conn')).toHaveLength(0);
    act(() => tabGroupsStore.setState({ groupBy: 'none' }));
    expect(view.container.querySelectorAll('.group-chip')).toHaveLength(0);
    expect(view.container.querySelectorAll('.tab-conn')).toHaveLength(3);
  });
});
