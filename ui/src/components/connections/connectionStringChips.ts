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
