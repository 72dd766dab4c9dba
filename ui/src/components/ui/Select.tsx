import * as RadixSelect from '@radix-ui/react-select';
import { Check, ChevronDown } from 'lucide-react';

export interface SelectOption {
  value: string;
  label: string;
  disabled?: boolean;
  /** A muted second line under the label. */
  description?: string | null;
  /** A separator line above this option. */
  separatorBefore?: boolean;
}

/** A choice list: a trigger showing the chosen item and a list with a check mark on it. */
export function Select({
  value,
  onChange,
  options,
  label,
  size = 'default',
  disabled,
  id,
  face,
}: {
  value: string;
  onChange: (value: string) => void;
  options: SelectOption[];
  label?: string;
  size?: 'default' | 'sm';
  disabled?: boolean;
  id?: string;
  /** What the closed select shows, when it is not the chosen option's label. */
  face?: string;
}) {
  return (
    <RadixSelect.Root value={value} onValueChange={onChange} disabled={disabled}>
      <RadixSelect.Trigger id={id} className={`select-trigger ${size === 'sm' ? 'is-small' : ''}`} aria-label={label}>
        <RadixSelect.Value>{face}</RadixSelect.Value>
        <RadixSelect.Icon>
          <ChevronDown size={13} />
        </RadixSelect.Icon>
      </RadixSelect.Trigger>
      <RadixSelect.Portal>
        <RadixSelect.Content className="menu select-content" position="popper" sideOffset={4}>
          <RadixSelect.Viewport>
            {options.map((o) => [
              o.separatorBefore ? <RadixSelect.Separator key={`${o.value}-separator`} className="menu-separator" /> : null,
              <RadixSelect.Item key={o.value} value={o.value} disabled={o.disabled} className="menu-item">
                <span className="menu-icon">
                  <RadixSelect.ItemIndicator>
                    <Check size={13} />
                  </RadixSelect.ItemIndicator>
                </span>
                <span className="menu-label">
                  <RadixSelect.ItemText>{o.label}</RadixSelect.ItemText>
                  {o.description ? <span className="menu-description">{o.description}</span> : null}
                </span>
              </RadixSelect.Item>,
            ])}
          </RadixSelect.Viewport>
        </RadixSelect.Content>
      </RadixSelect.Portal>
    </RadixSelect.Root>
  );
}
