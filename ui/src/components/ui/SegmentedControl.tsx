import type { ReactNode } from 'react';

export interface SegmentOption<V extends string> {
  value: V;
  label: string;
  title?: string;
  icon?: ReactNode;
}

export function SegmentedControl<V extends string>({
  label,
  options,
  value,
  onChange,
  iconOnly = false,
}: {
  label: string;
  options: SegmentOption<V>[];
  value: V;
  onChange: (value: V) => void;
  iconOnly?: boolean;
}) {
  return (
    <div className="segmented" role="group" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          className={`segment ${o.value === value ? 'is-current' : ''}`}
          aria-pressed={o.value === value}
          aria-label={iconOnly ? (o.title ?? o.label) : undefined}
          title={o.title}
          onClick={() => onChange(o.value)}
        >
          {o.icon}
          {iconOnly ? null : <span>{o.label}</span>}
        </button>
      ))}
    </div>
  );
}
