import { Moon, Sun } from 'lucide-react';
import { useStore } from 'zustand';
import { themeStore, toggleTheme } from '../../stores/layout/themeStore';
import { Button } from '../ui/Button';
import { Tip } from '../ui/Tooltip';

export function ThemeToggle() {
  const theme = useStore(themeStore, (s) => s.themeId);
  const label = theme === 'dark' ? 'Switch to light theme' : 'Switch to dark theme';
  return (
    <Tip content={label} side="bottom" sideOffset={4}>
      <Button variant="ghost" size="icon" aria-label={label} onClick={toggleTheme}>
        {theme === 'dark' ? <Sun size={15} /> : <Moon size={15} />}
      </Button>
    </Tip>
  );
}
