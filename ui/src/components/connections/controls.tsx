// Small controls of the connection dialogs: text and number inputs, the switch,
// the file field and the alert banner.

import { AlertTriangle, X } from 'lucide-react';
import { useEffect, useId, useState, type ComponentProps, type InputHTMLAttributes, type ReactNode } from 'react';
import { openFileDialog } from '../../lib/bridge';
import { Button } from '../ui/Button';
import { Field } from '../ui/Field';

export function TextInput(props: ComponentProps<'input'>) {
  return <input type="text" spellCheck={false} autoComplete="off" {...props} className={`conn-input ${props.className ?? ''}`} />;
}

/** A number field that keeps what is typed and reports the text; it follows outside changes of the value. */
export function NumberInput({
  value,
  onText,
  parse,
  ...rest
}: {
  value: number | null;
  onText: (text: string) => void;
  parse: (text: string) => number | null;
} & Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange'>) {
  const [text, setText] = useState(value === null ? '' : String(value));
  useEffect(() => {
    if (parse(text) !== value) setText(value === null ? '' : String(value));
    // Only an outside change of the value resets the text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value]);
  return (
    <input
      type="number"
      inputMode="numeric"
      {...rest}
      className="conn-input"
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onText(e.target.value);
      }}
    />
  );
}

export function Switch({
  checked,
  onChange,
  label,
  description,
  disabled,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: string;
  description?: ReactNode;
  disabled?: boolean;
}) {
  const id = useId();
  return (
    <div className="conn-switch-row">
      <button
        type="button"
        role="switch"
        id={id}
        aria-checked={checked}
        disabled={disabled}
        className={`conn-switch ${checked ? 'is-on' : ''}`}
        onClick={() => onChange(!checked)}
      >
        <span className="conn-switch-thumb" />
      </button>
      <div className="conn-switch-text">
        <label htmlFor={id} className="conn-switch-label">
          {label}
        </label>
        {description ? <div className="conn-switch-description">{description}</div> : null}
      </div>
    </div>
  );
}

/** A chosen file's path with a clear button and the native file chooser. */
export function FileField({
  label,
  value,
  onChange,
  placeholder,
  help,
  disabled,
}: {
  label: string;
  value: string | null;
  onChange: (path: string | null) => void;
  placeholder: string;
  help?: ReactNode;
  disabled?: boolean;
}) {
  const id = useId();
  const choose = async () => {
    const path = await openFileDialog({ title: label, defaultPath: value ?? undefined });
    if (path) onChange(path);
  };
  return (
    <Field label={label} htmlFor={id} help={help}>
      <div className="conn-file-field">
        <input
          id={id}
          className="conn-input"
          readOnly
          value={value ?? ''}
          placeholder={placeholder}
          title={value ?? undefined}
          disabled={disabled}
        />
        {value ? (
          <Button size="icon" variant="ghost" aria-label="Clear file" title="Clear" disabled={disabled} onClick={() => onChange(null)}>
            <X size={14} />
          </Button>
        ) : null}
        <Button disabled={disabled} onClick={() => void choose()}>
          Choose file...
        </Button>
      </div>
    </Field>
  );
}

export function AlertBanner({ children, title }: { children: ReactNode; title?: string }) {
  return (
    <div className="conn-alert" role="alert" title={title}>
      <AlertTriangle size={14} aria-hidden />
      <span>{children}</span>
    </div>
  );
}
