import { connectionColor, connectionInitials } from '../../lib/connectionColor';

export function ConnectionBadge({
  id,
  name,
  color,
  size = 'sm',
}: {
  id: string;
  name: string;
  color?: string | null;
  size?: 'dot' | 'sm' | 'md';
}) {
  const background = connectionColor(id, color);
  return (
    <span className={`conn-badge conn-badge-${size}`} style={{ background }} aria-hidden="true">
      {size === 'dot' ? null : connectionInitials(name)}
    </span>
  );
}
