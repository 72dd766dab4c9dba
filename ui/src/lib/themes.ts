// The two page themes. The stored value is the bare text "light" or "dark" under
// "pelmora-theme"; index.html's start script reads the same key.

export type ThemeId = 'dark' | 'light';

export const THEME_STORAGE_KEY = 'pelmora-theme';

export function readStoredTheme(): ThemeId {
  try {
    return window.localStorage.getItem(THEME_STORAGE_KEY) === 'light' ? 'light' : 'dark';
  } catch {
    return 'dark';
  }
}

export function applyTheme(id: ThemeId): void {
  document.documentElement.setAttribute('data-theme', id);
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, id);
  } catch {
    // storage unavailable: the theme holds until the page reloads
  }
}

export function editorThemeFor(id: ThemeId): 'pelmora-light' | 'pelmora-dark' {
  return id === 'light' ? 'pelmora-light' : 'pelmora-dark';
}
