// The agent answers in plain text: prose, then each proposal in its own fenced block. A block
// opened with "where" (followed by the table's name) holds a condition for a table's WHERE field;
// one opened with "sql" holds statements for a console. Everything here is pure.

export interface Proposal {
  kind: 'filter' | 'script';
  /** The schema-qualified table a condition is meant for; only a condition names one. */
  table: string | null;
  code: string;
}

export type AnswerSegment =
  { kind: 'prose'; text: string } | { kind: 'proposal'; proposal: Proposal } | { kind: 'code'; lang: string; code: string; open: boolean };

const FILTER_LANGS = new Set(['where', 'filter']);
const SCRIPT_LANGS = new Set(['sql', 'pgsql', 'postgres', 'postgresql', 'psql']);

// Optional whitespace, three backquotes, optional whitespace, a language word, then the info.
const FENCE = /^\s*```\s*([\p{L}\p{N}_-]*)\s*(.*)$/su;
const TABLE_NAME = /^[\p{L}\p{N}_."$-]+$/u;

function closedBlock(lang: string, info: string, body: string[]): AnswerSegment {
  const text = body.join('\n');
  if (FILTER_LANGS.has(lang)) {
    const table = info !== '' && TABLE_NAME.test(info) ? info.replaceAll('"', '') : null;
    const trimmed = text.trim();
    const code = trimmed.endsWith(';') ? trimmed.slice(0, -1) : trimmed;
    return { kind: 'proposal', proposal: { kind: 'filter', table, code } };
  }
  if (SCRIPT_LANGS.has(lang)) return { kind: 'proposal', proposal: { kind: 'script', table: null, code: text.trim() } };
  return { kind: 'code', lang, code: text, open: false };
}

/** Splits an answer into prose, proposals and other code blocks, in order. */
export function parseAnswer(answer: string): AnswerSegment[] {
  const out: AnswerSegment[] = [];
  let prose: string[] = [];
  let block: { lang: string; info: string; body: string[] } | null = null;
  const flushProse = () => {
    const text = prose.join('\n').trim();
    if (text !== '') out.push({ kind: 'prose', text });
    prose = [];
  };
  for (const line of answer.split('\n')) {
    const fence = FENCE.exec(line);
    if (block) {
      if (fence && fence[1] === '' && fence[2].trim() === '') {
        out.push(closedBlock(block.lang, block.info, block.body));
        block = null;
      } else {
        block.body.push(line);
      }
    } else if (fence) {
      flushProse();
      block = { lang: fence[1].toLowerCase(), info: fence[2].trim(), body: [] };
    } else {
      prose.push(line);
    }
  }
  flushProse();
  // A block the answer never closed is shown as code, never offered as a proposal.
  if (block) out.push({ kind: 'code', lang: block.lang, code: block.body.join('\n'), open: true });
  return out;
}

/** The first proposal of a kind in an answer, or null. */
export function firstProposal(answer: string, kind: Proposal['kind']): Proposal | null {
  for (const s of parseAnswer(answer)) if (s.kind === 'proposal' && s.proposal.kind === kind) return s.proposal;
  return null;
}
