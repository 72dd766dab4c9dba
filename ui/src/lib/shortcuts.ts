// Window-wide keyboard shortcuts and the rule that keeps the web view's native
// context menu away except over editable or selected text.

import { toast } from 'sonner';
import { tabsStore } from '../stores/tabs/tabsStore';
import { assistantStore, togglePanel } from '../stores/assistant/assistantStore';
import { askInline } from '../stores/assistant/assistantInline';
import { layoutOrder, openToSide, PANES_FULL_TOAST, setLayout } from '../stores/layout/panesStore';
import { setConnectionDialog, setPaletteOpen, toggleSidePanel, uiStore } from '../stores/layout/uiStore';

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number', '']);

export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLInputElement) return TEXT_INPUT_TYPES.has(target.type);
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.closest('.monaco-editor') !== null;
}

const PANE_KEY_CODES: Record<string, number> = { Digit1: 0, Digit2: 1, Digit3: 2, Digit4: 3 };

/** Focuses the element with that id, trying again every 50 ms while it does not exist yet. */
export function focusWhenReady(id: string, tries = 20): void {
  const el = document.getElementById(id);
  if (el) {
    el.focus();
    return;
  }
  if (tries > 0) window.setTimeout(() => focusWhenReady(id, tries - 1), 50);
}

/** Handles one key press; answers whether it was handled (its default prevented). */
export function handleShortcut(e: KeyboardEvent): boolean {
  if (e.defaultPrevented || !(e.ctrlKey || e.metaKey) || e.shiftKey) return false;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;

  if (key === 'a' && !e.altKey && !isEditableTarget(e.target)) {
    e.preventDefault();
    return true;
  }

  const dialogOpen = uiStore.getState().connectionDialog !== null;
  const handled = () => {
    e.preventDefault();
    e.stopPropagation();
    return true;
  };

  if (!dialogOpen) {
    if (e.altKey && e.code in PANE_KEY_CODES) {
      setLayout(layoutOrder[PANE_KEY_CODES[e.code]]);
      return handled();
    }
    if (!e.altKey && (key === '\\' || e.code === 'Backslash')) {
      const active = tabsStore.getState().activeTabId;
      if (active !== null && !openToSide(active)) {
        toast(PANES_FULL_TOAST.title, { description: PANES_FULL_TOAST.description });
      }
      return handled();
    }
  }
  if (e.altKey || dialogOpen) return false;

  switch (key) {
    case 'k':
      setPaletteOpen(!uiStore.getState().paletteOpen);
      return handled();
    case 'b':
      toggleSidePanel('explorer');
      return handled();
    case 'n':
      setPaletteOpen(false);
      setConnectionDialog({ mode: 'new' });
      return handled();
    case 'l':
      togglePanel();
      if (assistantStore.getState().panel === 'chat') focusWhenReady('assistant-input');
      return handled();
    case 'i':
      askInline();
      return handled();
    default:
      return false;
  }
}

/** Installs the global shortcuts; answers the function that removes them. */
export function installShortcuts(): () => void {
  const listener = (e: KeyboardEvent) => {
    handleShortcut(e);
  };
  window.addEventListener('keydown', listener, true);
  return () => window.removeEventListener('keydown', listener, true);
}

function hasTextSelection(): boolean {
  const selection = document.getSelection();
  return !!selection && !selection.isCollapsed && selection.toString().trim() !== '';
}

/** Keeps the native context menu to editable and selected text; answers the remover. */
export function suppressNativeContextMenu(): () => void {
  const listener = (e: MouseEvent) => {
    if (e.defaultPrevented || isEditableTarget(e.target)) return;
    if (!hasTextSelection()) e.preventDefault();
  };
  window.addEventListener('contextmenu', listener);
  return () => window.removeEventListener('contextmenu', listener);
}
