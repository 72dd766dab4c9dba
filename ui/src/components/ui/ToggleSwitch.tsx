/** A pill switch; inside a label, a click on the label's text toggles it too. */
export function ToggleSwitch({
  checked,
  onChange,
  small = false,
  disabled,
  label,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  small?: boolean;
  disabled?: boolean;
  /** The accessible name, when the switch has no label element around it. */
  label?: string;
}) {
  return (
    <input
      type="checkbox"
      role="switch"
      className={`toggle-switch ${small ? 'is-small' : ''}`}
      checked={checked}
      disabled={disabled}
      aria-label={label}
      onChange={(e) => onChange(e.target.checked)}
    />
  );
}
