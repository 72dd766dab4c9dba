import { Command } from 'cmdk';
import { useStore } from 'zustand';
import { setPaletteOpen, uiStore } from '../../stores/layout/uiStore';

/** The quick-open palette; its sources (tables, scripts, actions) join with the palette's own work. */
export default function QuickOpenPalette() {
  const open = useStore(uiStore, (s) => s.paletteOpen);
  return (
    <Command.Dialog
      open={open}
      onOpenChange={setPaletteOpen}
      label="Search tables, scripts and actions"
      overlayClassName="dialog-overlay"
      contentClassName="palette"
    >
      <Command.Input className="palette-input" placeholder="Search tables, scripts, actions" />
      <Command.List className="palette-list">
        <Command.Empty className="palette-empty">No results.</Command.Empty>
      </Command.List>
    </Command.Dialog>
  );
}
