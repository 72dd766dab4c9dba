import { useEffect, useRef, useState, type KeyboardEvent } from 'react';

/** The in-place text field of a grid cell. Finishes once: keep (text or null) or cancel. */
export function CellEditor({
  initial,
  onKeep,
  onCancel,
}: {
  initial: string;
  onKeep: (value: string | null) => void;
  onCancel: () => void;
}) {
  const [text, setText] = useState(initial);
  const done = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const finish = (f: () => void) => {
    if (done.current) return;
    done.current = true;
    f();
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    e.stopPropagation();
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      finish(() => onKeep(null));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      finish(() => onKeep(text));
    } else if (e.key === 'Escape') {
      e.preventDefault();
      finish(onCancel);
    }
  };
  return (
    <input
      ref={input}
      className="cell-editor data-text"
      value={text}
      title="Enter keeps the value, Escape cancels, Ctrl+Enter sets NULL"
      aria-label="Cell value"
      onChange={(e) => setText(e.target.value)}
      onKeyDown={onKeyDown}
      onKeyUp={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onBlur={() => finish(() => (text !== initial ? onKeep(text) : onCancel()))}
    />
  );
}
