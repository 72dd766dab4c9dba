import { useRef, type KeyboardEvent } from 'react';
import { formatCount } from '../../lib/format';

export interface OutputTab {
  id: string;
  label: string;
  count?: number;
}

export function OutputTabs({ tabs, selected, onSelect }: { tabs: OutputTab[]; selected: string; onSelect: (id: string) => void }) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const move = (index: number) => {
    const i = (index + tabs.length) % tabs.length;
    onSelect(tabs[i].id);
    refs.current[i]?.focus();
  };
  const onKeyDown = (e: KeyboardEvent, index: number) => {
    if (e.key === 'ArrowRight') move(index + 1);
    else if (e.key === 'ArrowLeft') move(index - 1);
    else if (e.key === 'Home') move(0);
    else if (e.key === 'End') move(tabs.length - 1);
    else return;
    e.preventDefault();
  };
  return (
    <div className="output-tabs" role="tablist" aria-label="Output">
      {tabs.map((t, i) => (
        <button
          key={t.id}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="tab"
          aria-selected={t.id === selected}
          tabIndex={t.id === selected ? 0 : -1}
          className={`output-tab ${t.id === selected ? 'is-selected' : ''}`}
          onClick={() => onSelect(t.id)}
          onKeyDown={(e) => onKeyDown(e, i)}
        >
          {t.label}
          {t.count !== undefined ? <span className="output-tab-count tabular">{formatCount(t.count)}</span> : null}
        </button>
      ))}
    </div>
  );
}
