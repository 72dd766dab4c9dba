// Colours and initials that identify a connection across the page.

export const connectionPalette = ['#4FA25A', '#3574F0', '#C9912C', '#D6453D', '#B4448F', '#1E9AA6', '#7B61D1', '#6E7380'] as const;

function idHash(id: string): number {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) | 0;
  return h;
}

/** The profile's own colour when it has one, else a palette colour picked by its id. */
export function connectionColor(id: string, color?: string | null): string {
  if (color) return color;
  return connectionPalette[Math.abs(idHash(id)) % connectionPalette.length];
}

export function connectionInitials(name: string): string {
  const parts = name
    .trim()
    .split(/[\s._-]+/)
    .filter((p) => p.length > 0);
  if (parts.length === 0) return '?';
  if (parts.length === 1) return Array.from(parts[0]).slice(0, 2).join('').toUpperCase();
  return (Array.from(parts[0])[0] + Array.from(parts[1])[0]).toUpperCase();
}
