// Reading and showing agtype values, the answers of Apache AGE's cypher() calls:
// a compact Cypher-like text for grid cells and an indented form for the row panel.

export type AgtypeValue =
  | null
  | boolean
  | { kind: 'number'; raw: string }
  | string
  | { kind: 'array'; items: AgtypeValue[]; suffix: string | null }
  | { kind: 'object'; entries: [string, AgtypeValue][]; suffix: string | null };

type AgNumber = { kind: 'number'; raw: string };
type AgArray = { kind: 'array'; items: AgtypeValue[]; suffix: string | null };
type AgObject = { kind: 'object'; entries: [string, AgtypeValue][]; suffix: string | null };

class AgtypeError extends Error {}

const NUMBER = /-?(?:\d+(?:\.\d*)?(?:[eE][+-]?\d+)?|Infinity|NaN)/y;
const SUFFIX = /::([a-z]+)/y;

export class AgtypeParser {
  pos = 0;
  constructor(private readonly text: string) {}

  fail(): never {
    throw new AgtypeError(`agtype: unexpected input at ${[...this.text.slice(0, this.pos)].length}`);
  }

  skipSpace(): void {
    while (this.pos < this.text.length && /\s/.test(this.text[this.pos])) this.pos += 1;
  }

  value(): AgtypeValue {
    this.skipSpace();
    const c = this.text[this.pos];
    let v: AgtypeValue;
    if (c === '{') v = this.object();
    else if (c === '[') v = this.array();
    else if (c === '"') v = this.string();
    else if (this.text.startsWith('true', this.pos)) {
      this.pos += 4;
      v = true;
    } else if (this.text.startsWith('false', this.pos)) {
      this.pos += 5;
      v = false;
    } else if (this.text.startsWith('null', this.pos)) {
      this.pos += 4;
      v = null;
    } else v = this.number();
    return this.suffix(v);
  }

  private suffix(v: AgtypeValue): AgtypeValue {
    SUFFIX.lastIndex = this.pos;
    const m = SUFFIX.exec(this.text.slice(0, this.pos + 16));
    if (!m) return v;
    this.pos += m[0].length;
    if (v !== null && typeof v === 'object' && (v.kind === 'object' || v.kind === 'array') && m[1] !== 'numeric') {
      return { ...v, suffix: m[1] };
    }
    return v;
  }

  private number(): AgNumber {
    NUMBER.lastIndex = this.pos;
    const m = NUMBER.exec(this.text.slice(0, this.pos + 400));
    if (!m || m[0] === '' || m[0] === '-') this.fail();
    this.pos += m[0].length;
    return { kind: 'number', raw: m[0] };
  }

  private string(): string {
    const start = this.pos;
    let i = start + 1;
    while (i < this.text.length && this.text[i] !== '"') i += this.text[i] === '\\' ? 2 : 1;
    if (i >= this.text.length) this.fail();
    this.pos = i + 1;
    try {
      return JSON.parse(this.text.slice(start, i + 1)) as string;
    } catch {
      this.pos = start;
      return this.fail();
    }
  }

  private expect(c: string): void {
    this.skipSpace();
    if (this.text[this.pos] !== c) this.fail();
    this.pos += 1;
  }

  private array(): AgArray {
    this.pos += 1;
    const items: AgtypeValue[] = [];
    this.skipSpace();
    if (this.text[this.pos] === ']') {
      this.pos += 1;
      return { kind: 'array', items, suffix: null };
    }
    for (;;) {
      items.push(this.value());
      this.skipSpace();
      if (this.text[this.pos] === ',') this.pos += 1;
      else if (this.text[this.pos] === ']') {
        this.pos += 1;
        return { kind: 'array', items, suffix: null };
      } else this.fail();
    }
  }

  private object(): AgObject {
    this.pos += 1;
    const entries: [string, AgtypeValue][] = [];
    this.skipSpace();
    if (this.text[this.pos] === '}') {
      this.pos += 1;
      return { kind: 'object', entries, suffix: null };
    }
    for (;;) {
      this.skipSpace();
      if (this.text[this.pos] !== '"') this.fail();
      const key = this.string();
      this.expect(':');
      entries.push([key, this.value()]);
      this.skipSpace();
      if (this.text[this.pos] === ',') this.pos += 1;
      else if (this.text[this.pos] === '}') {
        this.pos += 1;
        return { kind: 'object', entries, suffix: null };
      } else this.fail();
    }
  }
}

/** One agtype value filling the whole text (white space around it allowed), or null when it is not agtype. */
export function parseAgtype(text: string): { value: AgtypeValue } | null {
  const p = new AgtypeParser(text);
  try {
    const value = p.value();
    p.skipSpace();
    return p.pos === text.length ? { value } : null;
  } catch (err) {
    if (err instanceof AgtypeError) return null;
    throw err;
  }
}

const PLAIN_KEY = /^[A-Za-z_][A-Za-z0-9_]*$/;

function isObject(v: AgtypeValue): v is AgObject {
  return v !== null && typeof v === 'object' && v.kind === 'object';
}
function isNumber(v: AgtypeValue): v is AgNumber {
  return v !== null && typeof v === 'object' && v.kind === 'number';
}
function member(o: AgObject, key: string): AgtypeValue | undefined {
  return o.entries.find(([k]) => k === key)?.[1];
}

function labelPart(o: AgObject): string {
  const label = member(o, 'label');
  return typeof label === 'string' && label !== '' ? `:${label}` : '';
}

function propertiesPart(o: AgObject): string {
  const props = member(o, 'properties');
  return props !== undefined && isObject(props) && props.entries.length > 0 ? ` ${mapForm(props)}` : '';
}

function mapForm(o: AgObject): string {
  const key = (k: string) => (PLAIN_KEY.test(k) ? k : JSON.stringify(k));
  return `{${o.entries.map(([k, v]) => `${key(k)}: ${compact(v)}`).join(', ')}}`;
}

function pathForm(items: AgtypeValue[]): string {
  let lastId: string | null = null;
  let out = '';
  for (const item of items) {
    if (isObject(item) && item.suffix === 'vertex') {
      out += `(${labelPart(item)})`;
      const id = member(item, 'id');
      lastId = id !== undefined && isNumber(id) ? id.raw : null;
    } else if (isObject(item) && item.suffix === 'edge') {
      const start = member(item, 'start_id');
      const forward = lastId === null || start === undefined || !isNumber(start) || start.raw === lastId;
      out += forward ? `-[${labelPart(item)}]->` : `<-[${labelPart(item)}]-`;
    } else {
      out += compact(item);
    }
  }
  return out;
}

function compact(v: AgtypeValue): string {
  if (v === null) return 'null';
  if (typeof v === 'boolean') return String(v);
  if (typeof v === 'string') return JSON.stringify(v);
  if (v.kind === 'number') return v.raw;
  if (v.kind === 'array') {
    if (v.suffix === 'path') return pathForm(v.items);
    return `[${v.items.map(compact).join(', ')}]`;
  }
  if (v.suffix === 'vertex') return `(${labelPart(v)}${propertiesPart(v)})`;
  if (v.suffix === 'edge') return `[${labelPart(v)}${propertiesPart(v)}]`;
  return mapForm(v);
}

function pretty(v: AgtypeValue, level: number): string {
  if (v === null || typeof v === 'boolean' || typeof v === 'string') return compact(v);
  if (v.kind === 'number') return /^-?\d/.test(v.raw) ? v.raw : JSON.stringify(v.raw);
  const inner = '  '.repeat(level + 1);
  const outer = '  '.repeat(level);
  if (v.kind === 'array') {
    if (v.items.length === 0) return '[]';
    return `[\n${v.items.map((i) => inner + pretty(i, level + 1)).join(',\n')}\n${outer}]`;
  }
  if (v.entries.length === 0) return '{}';
  return `{\n${v.entries.map(([k, e]) => `${inner}${JSON.stringify(k)}: ${pretty(e, level + 1)}`).join(',\n')}\n${outer}}`;
}

/** The compact text of an agtype value; text that is not agtype comes back unchanged. */
export function agtypeText(text: string): string {
  const parsed = parseAgtype(text);
  return parsed ? compact(parsed.value) : text;
}

/** The indented text of an agtype value; text that is not agtype comes back unchanged. */
export function agtypePretty(text: string): string {
  const parsed = parseAgtype(text);
  return parsed ? pretty(parsed.value, 0) : text;
}
