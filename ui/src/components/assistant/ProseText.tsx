// The agent's prose, shown with a few plain-text conventions only: paragraphs, lists, `inline code`
// and **bold**. Everything is rendered as text nodes: markup from the agent shows as the characters it
// is made of, and nothing becomes a link.

import { Fragment, type ReactNode, useMemo } from 'react';

export type InlinePiece = { kind: 'text' | 'code'; text: string } | { kind: 'bold'; pieces: InlinePiece[] };

export type ProseBlock = { kind: 'paragraph'; lines: InlinePiece[][] } | { kind: 'list'; ordered: boolean; items: InlinePiece[][] };

const LIST_ITEM = /^\s*(?:[-*]|\d+\.)\s+/;
const NUMBERED = /^\s*\d+\./;

function inline(text: string, bold = true): InlinePiece[] {
  const out: InlinePiece[] = [];
  const pattern = bold ? /`([^`\n]+)`|\*\*([^\n]+?)\*\*/g : /`([^`\n]+)`/g;
  let last = 0;
  for (const m of text.matchAll(pattern)) {
    if (m.index > last) out.push({ kind: 'text', text: text.slice(last, m.index) });
    if (m[1] !== undefined) out.push({ kind: 'code', text: m[1] });
    else out.push({ kind: 'bold', pieces: inline(m[2], false) });
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push({ kind: 'text', text: text.slice(last) });
  return out;
}

/** The blocks of a prose text: paragraphs cut at blank lines, lists where every line is an item. */
export function proseBlocks(text: string): ProseBlock[] {
  return text
    .replace(/\r\n?/g, '\n')
    .split(/\n[ \t]*\n\s*/)
    .map((p) => p.replace(/^\n+|\n+$/g, ''))
    .filter((p) => p.trim() !== '')
    .map((p): ProseBlock => {
      const lines = p.split('\n');
      if (lines.every((l) => LIST_ITEM.test(l)))
        return {
          kind: 'list',
          ordered: NUMBERED.test(lines[0]),
          items: lines.map((l) => inline(l.replace(LIST_ITEM, ''))),
        };
      return { kind: 'paragraph', lines: lines.map((l) => inline(l.replace(/^\s*#+\s*/, ''))) };
    });
}

function Pieces({ pieces }: { pieces: InlinePiece[] }): ReactNode {
  return pieces.map((p, i) => {
    if (p.kind === 'bold')
      return (
        <strong key={i}>
          <Pieces pieces={p.pieces} />
        </strong>
      );
    if (p.kind === 'code')
      return (
        <code key={i} className="prose-code">
          {p.text}
        </code>
      );
    return <Fragment key={i}>{p.text}</Fragment>;
  });
}

export function ProseText({ text, className }: { text: string; className?: string }) {
  const blocks = useMemo(() => proseBlocks(text), [text]);
  return (
    <div className={`prose-text ${className ?? ''}`}>
      {blocks.map((b, i) => {
        if (b.kind === 'paragraph')
          return (
            <p key={i}>
              {b.lines.map((line, j) => (
                <Fragment key={j}>
                  {j > 0 && <br />}
                  <Pieces pieces={line} />
                </Fragment>
              ))}
            </p>
          );
        const items = b.items.map((item, j) => (
          <li key={j}>
            <Pieces pieces={item} />
          </li>
        ));
        return b.ordered ? <ol key={i}>{items}</ol> : <ul key={i}>{items}</ul>;
      })}
    </div>
  );
}
