// What the connection form shows under a typed connection string. The chips only
// inform; the backend does the real parsing when the profile is saved or tested.

export interface ConnectionChip {
  label: string;
  /** Null for the password chip, which never shows its value. */
  value: string | null;
}

export const PASSWORD_NOTE = 'moves to the keychain';

function decode(piece: string): string {
  try {
    return decodeURIComponent(piece);
  } catch {
    return piece;
  }
}

function queryParams(query: string): Map<string, string> {
  const params = new Map<string, string>();
  for (const part of query.split('&')) {
    if (part === '') continue;
    const eq = part.indexOf('=');
    const key = decode(eq < 0 ? part : part.slice(0, eq));
    const value = decode(eq < 0 ? '' : part.slice(eq + 1));
    if (!params.has(key)) params.set(key, value);
  }
  return params;
}

function uriChips(text: string): ConnectionChip[] {
  const rest = text.slice(text.indexOf('://') + 3);
  const authorityEnd = rest.search(/[/?#]/);
  const authority = authorityEnd < 0 ? rest : rest.slice(0, authorityEnd);
  let tail = authorityEnd < 0 ? '' : rest.slice(authorityEnd);
  const hash = tail.indexOf('#');
  if (hash >= 0) tail = tail.slice(0, hash);
  const q = tail.indexOf('?');
  const path = (q < 0 ? tail : tail.slice(0, q)).replace(/^\//, '');
  const query = queryParams(q < 0 ? '' : tail.slice(q + 1));

  const at = authority.lastIndexOf('@');
  const userInfo = at < 0 ? '' : authority.slice(0, at);
  const hosts = (at < 0 ? authority : authority.slice(at + 1)).split(',').filter((h) => h !== '');

  const chips: ConnectionChip[] = [];
  if (hosts.length > 0) chips.push({ label: hosts.length > 1 ? 'hosts' : 'host', value: hosts.map(decode).join(', ') });
  const colon = userInfo.indexOf(':');
  const user = decode(colon < 0 ? userInfo : userInfo.slice(0, colon)) || query.get('user') || '';
  if (user) chips.push({ label: 'user', value: user });
  const database = decode(path) || query.get('dbname') || '';
  if (database) chips.push({ label: 'database', value: database });
  const sslmode = query.get('sslmode');
  if (sslmode) chips.push({ label: 'sslmode', value: sslmode });
  if (colon >= 0 || query.has('password')) chips.push({ label: 'password', value: null });
  return chips;
}

const PAIR = /([A-Za-z_][A-Za-z0-9_]*)\s*=\s*('(?:[^'\\]|\\.)*'|\S+)/g;

function keywordPairs(text: string): Map<string, string> {
  const pairs = new Map<string, string>();
  for (const m of text.matchAll(PAIR)) {
    let value = m[2];
    if (value.length >= 2 && value.startsWith("'") && value.endsWith("'")) {
      value = value.slice(1, -1).replace(/\\(.)/g, '$1');
    }
    if (!pairs.has(m[1])) pairs.set(m[1], value);
  }
  return pairs;
}

function keywordChips(text: string): ConnectionChip[] {
  const pairs = keywordPairs(text);
  const chips: ConnectionChip[] = [];
  if (pairs.size === 0) return chips;
  const host = pairs.get('host') || pairs.get('hostaddr');
  if (host) {
    const port = pairs.get('port');
    chips.push({ label: 'host', value: port ? `${host}:${port}` : host });
  }
  const user = pairs.get('user');
  if (user) chips.push({ label: 'user', value: user });
  const database = pairs.get('dbname');
  if (database) chips.push({ label: 'database', value: database });
  const sslmode = pairs.get('sslmode');
  if (sslmode) chips.push({ label: 'sslmode', value: sslmode });
  if (pairs.has('password')) chips.push({ label: 'password', value: null });
  return chips;
}

/** The chips read from a connection string: a postgres URL, or key=value pairs. */
export function connectionStringChips(input: string): ConnectionChip[] {
  const text = input.trim();
  if (text.startsWith('postgres://') || text.startsWith('postgresql://')) return uriChips(text);
  return keywordChips(text);
}

/** "%XX" becomes the byte it names, any other "%" stays; a result that is not UTF-8 reads as empty. */
function percentDecodeBytes(text: string): string {
  const bytes = new TextEncoder().encode(text);
  const out: number[] = [];
  const hex = (b: number) => (b >= 48 && b <= 57 ? b - 48 : b >= 97 && b <= 102 ? b - 87 : b >= 65 && b <= 70 ? b - 55 : -1);
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] === 37 && i + 2 < bytes.length) {
      const hi = hex(bytes[i + 1]);
      const lo = hex(bytes[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out.push(bytes[i]);
  }
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array(out));
  } catch {
    return '';
  }
}

const C_SPACE = /[ \t\n\v\f\r]/;

/** The settings of a key=value string in order, read as libpq reads them (a bare keyword has an empty value). */
function keywordSettings(text: string): [string, string][] {
  const out: [string, string][] = [];
  let i = 0;
  const n = text.length;
  const skip = () => {
    while (i < n && C_SPACE.test(text[i])) i++;
  };
  for (;;) {
    skip();
    if (i >= n) break;
    const begin = i;
    while (i < n && !C_SPACE.test(text[i]) && text[i] !== '=') i++;
    const keyword = text.slice(begin, i);
    skip();
    let value = '';
    if (i < n && text[i] === '=') {
      i++;
      skip();
      const quoted = i < n && text[i] === "'";
      if (quoted) i++;
      while (i < n && (quoted ? text[i] !== "'" : !C_SPACE.test(text[i]))) {
        if (text[i] === '\\') i++;
        if (i < n) value += text[i++];
      }
      if (quoted && i < n) i++;
    }
    out.push([keyword, value]);
  }
  return out;
}

/**
 * The value a connection string gives for `key`, the first occurrence winning: from the query of a URL
 * (percent-decoded; a piece without "=" is no setting), else from the key=value settings.
 */
export function connectionParam(input: string, key: string): string | null {
  const text = input.trim();
  const prefix = text.startsWith('postgresql://') ? 13 : text.startsWith('postgres://') ? 11 : 0;
  if (prefix > 0) {
    const slash = text.indexOf('/', prefix);
    const head = slash < 0 ? text : text.slice(0, slash);
    const at = head.lastIndexOf('@');
    const hostStart = at >= prefix ? at + 1 : prefix;
    const q = text.indexOf('?', hostStart);
    if (q < 0) return null;
    for (const piece of text.slice(q + 1).split('&')) {
      const eq = piece.indexOf('=');
      if (eq >= 0 && percentDecodeBytes(piece.slice(0, eq)) === key) return percentDecodeBytes(piece.slice(eq + 1));
    }
    return null;
  }
  return keywordSettings(text).find(([k]) => k === key)?.[1] ?? null;
}

/** The TLS mode a connection string's sslmode value stands for: exact values, everything else is "prefer". */
export function sslModeOfParam(value: string): string {
  if (value === 'allow') return 'disable';
  return ['disable', 'require', 'verify-ca', 'verify-full'].includes(value) ? value : 'prefer';
}

export interface StringTls {
  sslMode?: string;
  caFile?: string;
  certFile?: string;
  keyFile?: string;
}

/** The TLS settings that a connection string carries; saving puts them in place of the form's own. */
export function connectionStringTls(text: string): StringTls {
  const out: StringTls = {};
  const mode = connectionParam(text, 'sslmode');
  if (mode !== null) out.sslMode = sslModeOfParam(mode);
  const files: [keyof StringTls, string][] = [
    ['caFile', 'sslrootcert'],
    ['certFile', 'sslcert'],
    ['keyFile', 'sslkey'],
  ];
  for (const [member, param] of files) {
    const value = connectionParam(text, param);
    if (value !== null) out[member] = value;
  }
  return out;
}
