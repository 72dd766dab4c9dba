export function PaneBadge({ pane, focused }: { pane: number; focused: boolean }) {
  return (
    <span className={`pane-badge ${focused ? 'is-focused' : ''}`} aria-label={`In pane ${pane + 1}${focused ? ', focused' : ''}`}>
      {pane + 1}
    </span>
  );
}
