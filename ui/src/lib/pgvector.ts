// Recognition and display of pgvector values: a short head with a size tag for the
// result grid, and the whole vector for the row panel.

export type VectorTypeName = 'vector' | 'halfvec' | 'sparsevec';

export interface VectorType {
  type: VectorTypeName;
  dims: number | null;
}

export interface VectorSummary {
  head: string;
  tag: string;
  dims: number;
}

const VECTOR_TYPE = /^(vector|halfvec|sparsevec)(?:\((\d+)\))?$/;

export function parseVectorType(typeName: string): VectorType | null {
  const m = VECTOR_TYPE.exec(typeName.trim());
  if (!m) return null;
  return { type: m[1] as VectorTypeName, dims: m[2] === undefined ? null : Number(m[2]) };
}

/** Three significant digits, written as the shortest decimal text; anything that is not a finite number stays. */
export function shortNumber(text: string): string {
  const t = text.trim();
  if (t === '') return text;
  const n = Number(t);
  if (!Number.isFinite(n)) return text;
  return String(Number(n.toPrecision(3)));
}

const SPARSE = /^\{([^{}]*)\}\/(\d+)$/;
const SPARSE_PAIR = /^\s*(\d+)\s*:\s*(\S+)\s*$/;

function summarizeSparse(text: string): VectorSummary | null {
  const m = SPARSE.exec(text);
  if (!m) return null;
  const inner = m[1].trim();
  const pairs: [string, string][] = [];
  if (inner !== '') {
    for (const part of inner.split(',')) {
      const p = SPARSE_PAIR.exec(part);
      if (!p) return null;
      pairs.push([p[1], p[2]]);
    }
  }
  const dims = Number(m[2]);
  const shown = pairs.slice(0, 4).map(([i, v]) => `${i}:${shortNumber(v)}`);
  const head = `{${shown.join(', ')}${pairs.length > 4 ? ', …' : ''}}`;
  return { head, tag: `${pairs.length} nnz · ${dims}d`, dims };
}

function summarizeDense(text: string): VectorSummary | null {
  if (!text.startsWith('[') || !text.endsWith(']') || text.length < 2) return null;
  const inner = text.slice(1, -1);
  const count = inner.trim() === '' ? 0 : inner.split(',').length;
  const elements = count === 0 ? [] : inner.split(',', 4).map((e) => shortNumber(e.trim()));
  const head = `[${elements.join(', ')}${count > 4 ? ', …' : ''}]`;
  return { head, tag: `${count}d`, dims: count };
}

export function summarizeVector(type: VectorType | VectorTypeName, value: string): VectorSummary | null {
  const name = typeof type === 'string' ? type : type.type;
  const text = value.trim();
  return name === 'sparsevec' ? summarizeSparse(text) : summarizeDense(text);
}

export function vectorFullText(type: VectorType | VectorTypeName, value: string): { text: string; tag: string } | null {
  const summary = summarizeVector(type, value);
  if (!summary) return null;
  return { text: value.trim().replace(/,\s*/g, ', '), tag: summary.tag };
}
