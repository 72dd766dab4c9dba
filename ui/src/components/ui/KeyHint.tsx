export function KeyHint({ keys, className }: { keys: string; className?: string }) {
  return <kbd className={`key-hint ${className ?? ''}`}>{keys}</kbd>;
}
