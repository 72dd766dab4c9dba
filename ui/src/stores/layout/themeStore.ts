import { create } from 'zustand';
import { applyTheme, readStoredTheme, type ThemeId } from '../../lib/themes';

export interface ThemeState {
  themeId: ThemeId;
}

export const themeStore = create<ThemeState>(() => ({ themeId: readStoredTheme() }));

export function setTheme(id: ThemeId): void {
  applyTheme(id);
  themeStore.setState({ themeId: id });
}

export function toggleTheme(): void {
  setTheme(themeStore.getState().themeId === 'dark' ? 'light' : 'dark');
}
