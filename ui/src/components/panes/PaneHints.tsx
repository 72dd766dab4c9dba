import { KeyHint } from '../ui/KeyHint';

const HINTS: [string, string, boolean][] = [
  ['Open a table or script', 'Ctrl K', true],
  ['Open a console on a database', 'right-click it in the Explorer', false],
  ['New connection', 'Ctrl N', true],
  ['Toggle the Explorer', 'Ctrl B', true],
];

export function PaneHints() {
  return (
    <div className="pane-hints">
      <dl>
        {HINTS.map(([label, keys, chip]) => (
          <div key={label} className="pane-hint">
            <dt>{label}</dt>
            <dd>{chip ? <KeyHint keys={keys} /> : <span className="text-fg-3">{keys}</span>}</dd>
          </div>
        ))}
      </dl>
    </div>
  );
}
