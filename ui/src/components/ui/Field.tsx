import type { ReactNode } from 'react';
import { Info } from 'lucide-react';

export function Label({ htmlFor, children }: { htmlFor?: string; children: ReactNode }) {
  return (
    <label className="field-label" htmlFor={htmlFor}>
      {children}
    </label>
  );
}

export function Field({ label, htmlFor, help, children }: { label: ReactNode; htmlFor?: string; help?: ReactNode; children: ReactNode }) {
  return (
    <div className="field">
      {htmlFor ? <Label htmlFor={htmlFor}>{label}</Label> : <div className="field-label">{label}</div>}
      {children}
      {help ? (
        <div className="field-help">
          <Info size={12} aria-hidden />
          <span>{help}</span>
        </div>
      ) : null}
    </div>
  );
}

export function SectionTitle({ children }: { children: ReactNode }) {
  return <h3 className="section-title">{children}</h3>;
}
