import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installShortcuts, suppressNativeContextMenu } from '../src/lib/shortcuts';
import { activateTab, openConsole } from '../src/stores/tabs/tabsStore';
import { panesStore } from '../src/stores/layout/panesStore';
import { initialUiState, uiStore } from '../src/stores/layout/uiStore';
import { assistantStore } from '../src/stores/assistant/assistantStore';
import { connA, resetStores } from './helpers';

const toast = vi.hoisted(() => vi.fn());
vi.mock('sonner', () => ({ toast: Object.assign(toast, { error: vi.fn() }) }));

interface Keys {
  key: string;
  code?: string;
  ctrl?: boolean;
  meta?: boolean;
  alt?: boolean;
  shift?: boolean;
}

function press(k: Keys, target: EventTarget = document.body): KeyboardEvent {
  const e = new KeyboardEvent('keydown', {
    key: k.key,
    code: k.code ?? '',
    ctrlKey: k.ctrl ?? true,
    metaKey: k.meta ?? false,
    altKey: k.alt ?? false,
    shiftKey: k.shift ?? false,
    bubbles: true,
    cancelable: true,
  });
  target.dispatchEvent(e);
  return e;
}

let remove: () => void;
beforeEach(() => {
  resetStores();
  toast.mockClear();
  uiStore.setState(initialUiState());
  assistantStore.setState({ panel: null, enabled: false });
  remove = installShortcuts();
});
afterEach(() => remove());

describe('global shortcuts', () => {
  it.each([
    // [keys, handled, what changed]
    [{ key: 'k' }, true, () => uiStore.getState().paletteOpen === true],
    [{ key: 'K', meta: true, ctrl: false }, true, () => uiStore.getState().paletteOpen === true],
    [{ key: 'b' }, true, () => uiStore.getState().sidePanel === null],
    [{ key: 'l' }, true, () => assistantStore.getState().panel === 'setup'],
    [{ key: 'n' }, true, () => uiStore.getState().connectionDialog?.mode === 'new'],
    [{ key: 'k', shift: true }, false, () => uiStore.getState().paletteOpen === false],
    [{ key: 'k', alt: true, code: 'KeyK' }, false, () => uiStore.getState().paletteOpen === false],
    [{ key: 'k', ctrl: false }, false, () => uiStore.getState().paletteOpen === false],
    [{ key: 'x' }, false, () => true],
    [{ key: '5', alt: true, code: 'Digit5' }, false, () => panesStore.getState().layout === 'single'],
    // Alt with a digit goes by the physical key, whatever character the layout gives.
    [{ key: 'é', alt: true, code: 'Digit2' }, true, () => panesStore.getState().layout === 'cols2'],
    [{ key: '"', alt: true, code: 'Digit3' }, true, () => panesStore.getState().layout === 'cols3'],
    [{ key: '4', alt: true, code: 'Digit4' }, true, () => panesStore.getState().layout === 'grid'],
  ])('%j handled: %s', (keys, handled, changed) => {
    const e = press(keys as Keys);
    expect(e.defaultPrevented).toBe(handled);
    expect(changed()).toBe(true);
  });

  it('Ctrl N also closes the palette', () => {
    uiStore.setState({ paletteOpen: true });
    press({ key: 'n' });
    expect(uiStore.getState()).toMatchObject({ paletteOpen: false, connectionDialog: { mode: 'new' } });
  });

  it('with the connection form open, the pane and panel keys do nothing', () => {
    const tab = openConsole(connA, 'app');
    activateTab(tab);
    uiStore.setState({ connectionDialog: { mode: 'new' } });
    for (const keys of [{ key: 'k' }, { key: 'b' }, { key: '2', alt: true, code: 'Digit2' }, { key: '\\', code: 'Backslash' }]) {
      expect(press(keys).defaultPrevented).toBe(false);
    }
    expect(uiStore.getState()).toMatchObject({ paletteOpen: false, sidePanel: 'explorer' });
    expect(panesStore.getState().layout).toBe('single');
  });

  it.each([
    ['a tab button', true, () => document.createElement('button')],
    ['a text input', false, () => document.createElement('input')],
    ['a checkbox', true, () => Object.assign(document.createElement('input'), { type: 'checkbox' })],
    ['a text area', false, () => document.createElement('textarea')],
    [
      'the code editor',
      false,
      () => {
        const editor = document.createElement('div');
        editor.className = 'monaco-editor';
        const inner = document.createElement('span');
        editor.appendChild(inner);
        return inner;
      },
    ],
  ])('Ctrl A on %s is prevented: %s', (_n, prevented, make) => {
    const el = make();
    const root = el.closest('.monaco-editor') ?? el;
    document.body.appendChild(root);
    try {
      expect(press({ key: 'a' }, el).defaultPrevented).toBe(prevented);
    } finally {
      root.remove();
    }
  });

  it('Ctrl A still works only inside fields while the connection form is open', () => {
    uiStore.setState({ connectionDialog: { mode: 'new' } });
    expect(press({ key: 'a' }).defaultPrevented).toBe(true);
  });

  it('Ctrl \\ opens the active tab to the side, and toasts when all four panes are in use', () => {
    expect(press({ key: '\\', code: 'Backslash' }).defaultPrevented).toBe(true);
    const tabs = [0, 1, 2, 3, 4].map(() => openConsole(connA, 'app'));
    activateTab(tabs[0]);
    press({ key: '\\', code: 'Backslash' });
    expect(panesStore.getState()).toMatchObject({ layout: 'cols2', panes: [tabs[0], null], focused: 1 });
    panesStore.setState({ layout: 'grid', panes: tabs.slice(0, 4), focused: 0, maximized: null });
    activateTab(tabs[4]);
    const before = panesStore.getState().panes;
    press({ key: '\\', code: 'Backslash' });
    expect(toast).toHaveBeenCalledWith('All four panes are in use', {
      description: 'Close a pane, or drop the tab onto one to replace it.',
    });
    expect(panesStore.getState().panes).toEqual(before);
  });

  it('ignores a key whose default is already prevented', () => {
    const e = new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, cancelable: true });
    e.preventDefault();
    window.dispatchEvent(e);
    expect(uiStore.getState().paletteOpen).toBe(false);
  });
});

describe('native context menu rule', () => {
  let removeRule: () => void;
  beforeEach(() => {
    removeRule = suppressNativeContextMenu();
  });
  afterEach(() => {
    removeRule();
    document.getSelection()?.removeAllRanges();
    document.body.innerHTML = '';
  });

  const rightClick = (target: Element, handled = false) => {
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    if (handled) e.preventDefault();
    target.dispatchEvent(e);
    return e;
  };

  it('blocks it on empty panel space', () => {
    const div = document.body.appendChild(document.createElement('div'));
    expect(rightClick(div).defaultPrevented).toBe(true);
  });

  it('leaves it over fields', () => {
    const input = document.body.appendChild(document.createElement('input'));
    expect(rightClick(input).defaultPrevented).toBe(false);
  });

  it('leaves it over selected text, but not over a blank selection', () => {
    const label = document.body.appendChild(document.createElement('span'));
    label.textContent = 'orders';
    const blank = document.body.appendChild(document.createElement('span'));
    blank.textContent = '   ';
    const select = (node: Node) => {
      const range = document.createRange();
      range.selectNodeContents(node);
      document.getSelection()!.removeAllRanges();
      document.getSelection()!.addRange(range);
    };
    select(label);
    expect(rightClick(label).defaultPrevented).toBe(false);
    select(blank);
    expect(rightClick(blank).defaultPrevented).toBe(true);
  });
});
