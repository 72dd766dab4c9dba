export function Logo({ size = 18 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" aria-hidden="true" className="logo">
      <rect x="2" y="2" width="60" height="60" rx="14" fill="#3574f0" />
      <path d="M17 19v26a15 5.5 0 0 0 30 0V19z" fill="#dce7fd" />
      <path d="M17 29.5a15 5.5 0 0 0 30 0M17 38a15 5.5 0 0 0 30 0" fill="none" stroke="#3574f0" strokeWidth="2.2" />
      <ellipse cx="32" cy="19" rx="15" ry="5.5" fill="#fff" />
      <ellipse cx="32" cy="19" rx="12.5" ry="3.5" fill="#dce7fd" />
    </svg>
  );
}
