// The one row component of the Explorer tree, its note line, and the search mark.

import { ChevronDown, ChevronRight } from 'lucide-react';
import type { HTMLAttributes, KeyboardEvent, ReactNode } from 'react';

export interface TreeRowProps extends Omit<HTMLAttributes<HTMLDivElement>, 'onClick'> {
  depth: number;
  /** Absent for a row that cannot expand. */
  expanded?: boolean;
  icon: ReactNode;
  label: ReactNode;
  trailing?: ReactNode;
  selected?: boolean;
  tooltip?: string;
  onActivate?: () => void;
}

export function rowIndent(depth: number): number {
  return 6 + 16 * depth;
}

export function TreeRow({ depth, expanded, icon, label, trailing, selected, tooltip, onActivate, className, ...rest }: TreeRowProps) {
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    rest.onKeyDown?.(e);
    if (e.defaultPrevented || e.target !== e.currentTarget) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onActivate?.();
    }
  };
  return (
    <div
      role="treeitem"
      tabIndex={0}
      aria-level={depth + 1}
      aria-expanded={expanded}
      aria-selected={selected ? true : undefined}
      title={tooltip}
      {...rest}
      className={`tree-row ${selected ? 'is-selected' : ''} ${className ?? ''}`}
      style={{ paddingLeft: rowIndent(depth) }}
      onClick={() => onActivate?.()}
      onKeyDown={onKeyDown}
    >
      <span className="tree-chevron" aria-hidden>
        {expanded === undefined ? null : expanded ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
      </span>
      <span className="tree-icon" aria-hidden>
        {icon}
      </span>
      <span className="tree-label">{label}</span>
      {trailing !== undefined && trailing !== null ? <span className="tree-trailing">{trailing}</span> : null}
    </div>
  );
}

export function TreeNote({ depth, children, error }: { depth: number; children: string; error?: boolean }) {
  return (
    <div className={`tree-note ${error ? 'is-error' : ''}`} style={{ paddingLeft: rowIndent(depth) + 22 }} title={children}>
      {children}
    </div>
  );
}

/** The name with the first occurrence of the search text drawn in bold accent. */
export function Marked({ text, needle }: { text: string; needle: string }) {
  if (needle === '') return <>{text}</>;
  const at = text.toLowerCase().indexOf(needle);
  if (at < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      <mark className="tree-mark">{text.slice(at, at + needle.length)}</mark>
      {text.slice(at + needle.length)}
    </>
  );
}
