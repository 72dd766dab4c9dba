import { useMemo } from 'react';
import { highlightSql } from '../../lib/highlightSql';

export function SqlText({ sql, className }: { sql: string; className?: string }) {
  const pieces = useMemo(() => highlightSql(sql), [sql]);
  return (
    <pre className={`sql-text data-text ${className ?? ''}`}>
      {pieces.map((p, i) =>
        p.cls ? (
          <span key={i} className={`sql-${p.cls}`}>
            {p.text}
          </span>
        ) : (
          p.text
        ),
      )}
    </pre>
  );
}
