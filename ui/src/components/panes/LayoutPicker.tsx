import * as Popover from '@radix-ui/react-popover';
import { useState } from 'react';
import { useStore } from 'zustand';
import { layoutOrder, paneLayouts, panesStore, setLayout } from '../../stores/layout/panesStore';
import { Button } from '../ui/Button';
import { KeyHint } from '../ui/KeyHint';
import { Tip } from '../ui/Tooltip';
import { LayoutIcon } from './LayoutIcon';

export function LayoutPicker() {
  const layout = useStore(panesStore, (s) => s.layout);
  const [open, setOpen] = useState(false);
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Tip content={`Split the editor: ${paneLayouts[layout].label}`}>
        <Popover.Trigger asChild>
          <Button variant="ghost" size="icon" aria-label="Split the editor" className={layout !== 'single' ? 'text-accent' : ''}>
            <LayoutIcon layout={layout} />
          </Button>
        </Popover.Trigger>
      </Tip>
      <Popover.Portal>
        <Popover.Content className="popover layout-picker" align="end" sideOffset={4} style={{ width: 316 }}>
          <div className="menu-heading">Split the editor</div>
          <div role="radiogroup" aria-label="Layout" className="layout-options">
            {layoutOrder.map((name, i) => {
              const shape = paneLayouts[name];
              return (
                <button
                  key={name}
                  type="button"
                  role="radio"
                  aria-checked={name === layout}
                  className={`layout-option ${name === layout ? 'is-current' : ''}`}
                  onClick={() => {
                    setLayout(name);
                    setOpen(false);
                  }}
                >
                  <span
                    className="layout-mini"
                    style={{ gridTemplateColumns: `repeat(${shape.columns}, 1fr)`, gridTemplateRows: `repeat(${shape.rows}, 1fr)` }}
                  >
                    {Array.from({ length: shape.panes }, (_, k) => (
                      <span key={k} className={k === 0 ? 'layout-mini-first' : ''} />
                    ))}
                  </span>
                  <span className="layout-option-label">{shape.label}</span>
                  <KeyHint keys={`Ctrl Alt ${i + 1}`} />
                </button>
              );
            })}
          </div>
          <p className="layout-note">
            Up to four panes. The tab you click opens in the focused pane, the one with the blue edge; drag a tab onto any pane to put it
            there.
          </p>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
