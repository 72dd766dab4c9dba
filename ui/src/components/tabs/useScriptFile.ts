import { useStore } from 'zustand';
import type { Tab } from '../../stores/tabs/tabsStore';
import { consolesStore, consoleTemplate } from '../../stores/consoles/consolesStore';
import { savedScriptsStore } from '../../stores/scripts/savedScriptsStore';

/** For a console: the name of the saved script it is bound to, and whether its text has unsaved changes. */
export function useScriptFile(tab: Tab | null): { name: string | null; dirty: boolean } {
  const id = tab?.id ?? '';
  const binding = useStore(savedScriptsStore, (s) => s.files[id] ?? null);
  const script = useStore(consolesStore, (s) => s.consoles[id]?.script ?? null);
  if (!tab || tab.kind !== 'console') return { name: null, dirty: false };
  const template = consoleTemplate(tab);
  return { name: binding?.name ?? null, dirty: (script ?? template) !== (binding ? binding.savedContent : template) };
}
