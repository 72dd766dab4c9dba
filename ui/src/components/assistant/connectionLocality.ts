// Whether a saved connection reaches a database on this computer, which decides whether the Assistant
// may read it without the user choosing so. The answer comes from the stored profile, read the way the
// connection is really opened: a connection through an SSH tunnel always reaches another machine, and
// otherwise every host the driver may try must be this computer (a Unix socket, localhost, 127.0.0.0/8
// or ::1), with a numeric hostaddr taking the place of the host name it is paired with.

import type { ConnectionProfile } from '../../lib/types';

const URI_PREFIXES = ['postgresql://', 'postgres://'];

interface HostParams {
  host: string | null;
  hostaddr: string | null;
}

function percentDecode(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

/** host and hostaddr of a URI, or null when the driver would refuse the text. */
function uriHosts(uri: string, prefix: string): HostParams | null {
  let rest = uri.slice(prefix.length);
  // User and password end at the first "@" before the path.
  const slash = rest.indexOf('/');
  const at = rest.slice(0, slash < 0 ? undefined : slash).indexOf('@');
  if (at >= 0) rest = rest.slice(at + 1);
  const hosts: string[] = [];
  let i = 0;
  for (;;) {
    let host: string;
    if (rest[i] === '[') {
      const close = rest.indexOf(']', i);
      if (close < 0) return null;
      host = rest.slice(i + 1, close);
      i = close + 1;
    } else {
      let end = i;
      while (end < rest.length && !':/?,'.includes(rest[end])) end += 1;
      host = rest.slice(i, end);
      i = end;
    }
    const decoded = percentDecode(host);
    if (decoded === null) return null;
    hosts.push(decoded);
    if (rest[i] === ':') while (i < rest.length && !'/?,'.includes(rest[i])) i += 1;
    if (rest[i] !== ',') break;
    i += 1;
  }
  const out: HostParams = { host: hosts.some((h) => h !== '') ? hosts.join(',') : null, hostaddr: null };
  const query = rest.indexOf('?', i);
  if (query >= 0) {
    for (const pair of rest.slice(query + 1).split('&')) {
      const eq = pair.indexOf('=');
      if (eq < 0) continue;
      const key = percentDecode(pair.slice(0, eq));
      const value = percentDecode(pair.slice(eq + 1));
      if (key === null || value === null) return null;
      if (key === 'host') out.host = value;
      else if (key === 'hostaddr') out.hostaddr = value;
    }
  }
  return out;
}

/** host and hostaddr of a keyword=value text, or null when the driver would refuse it. */
function keywordHosts(text: string): HostParams | null {
  const out: HostParams = { host: null, hostaddr: null };
  let i = 0;
  const n = text.length;
  const space = (c: string | undefined) => c !== undefined && /\s/.test(c);
  for (;;) {
    while (space(text[i])) i += 1;
    if (i >= n) return out;
    const keyStart = i;
    while (i < n && text[i] !== '=' && !space(text[i])) i += 1;
    const key = text.slice(keyStart, i);
    while (space(text[i])) i += 1;
    if (text[i] !== '=') return null;
    i += 1;
    while (space(text[i])) i += 1;
    let value = '';
    if (text[i] === "'") {
      i += 1;
      while (i < n && text[i] !== "'") {
        if (text[i] === '\\' && i + 1 < n) i += 1;
        value += text[i];
        i += 1;
      }
      if (i >= n) return null;
      i += 1;
    } else {
      while (i < n && !space(text[i])) {
        if (text[i] === '\\' && i + 1 < n) i += 1;
        value += text[i];
        i += 1;
      }
    }
    if (key === 'host') out.host = value;
    else if (key === 'hostaddr') out.hostaddr = value;
  }
}

function ipv4(text: string): number[] | null {
  const parts = text.split('.');
  if (parts.length !== 4 || !parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255)) return null;
  return parts.map(Number);
}

/** The eight 16-bit groups of an IPv6 address, or null. */
function ipv6(text: string): number[] | null {
  let addr = text.replace(/%.*$/, '');
  // A trailing dotted IPv4 part stands for the last two groups.
  const dotted = /:(\d+\.\d+\.\d+\.\d+)$/.exec(addr);
  if (dotted) {
    const v4 = ipv4(dotted[1]);
    if (!v4) return null;
    const group = (hi: number, lo: number) => ((hi << 8) | lo).toString(16);
    addr = `${addr.slice(0, dotted.index)}:${group(v4[0], v4[1])}:${group(v4[2], v4[3])}`;
  }
  const halves = addr.split('::');
  if (halves.length > 2) return null;
  const groups = (part: string) => (part === '' ? [] : part.split(':'));
  const hex = (g: string) => (/^[0-9a-f]{1,4}$/i.test(g) ? parseInt(g, 16) : NaN);
  const left = groups(halves[0]).map(hex);
  const right = halves.length === 2 ? groups(halves[1]).map(hex) : [];
  if ([...left, ...right].some(Number.isNaN)) return null;
  const known = left.length + right.length;
  if (halves.length === 2 ? known > 7 : known !== 8) return null;
  return [...left, ...Array<number>(8 - known).fill(0), ...right];
}

/** Whether one host or address the driver may connect to is this computer. */
function isLoopbackHost(host: string): boolean {
  const h = host.trim();
  // No host: the default Unix socket. A path or "@name": a Unix socket (abstract for "@").
  if (h === '' || h.startsWith('/') || h.startsWith('@')) return true;
  if (h.toLowerCase() === 'localhost') return true;
  const v4 = ipv4(h);
  if (v4) return v4[0] === 127;
  const v6 = ipv6(h.startsWith('[') && h.endsWith(']') ? h.slice(1, -1) : h);
  if (!v6) return false;
  const zeros = (k: number) => v6.slice(0, k).every((g) => g === 0);
  if (zeros(7) && v6[7] === 1) return true;
  // An IPv4-mapped loopback address.
  return zeros(5) && v6[5] === 0xffff && v6[6] >> 8 === 127;
}

function sourceHosts(profile: ConnectionProfile): HostParams | null {
  const source = profile.source;
  if (source.kind === 'manual') return { host: source.host, hostaddr: null };
  const text = source.uri.trim();
  const prefix = URI_PREFIXES.find((p) => text.startsWith(p));
  return prefix ? uriHosts(text, prefix) : keywordHosts(text);
}

/** True when the profile reaches a database on this computer, decided from the stored profile. */
export function isLocalConnection(profile: ConnectionProfile | null | undefined): boolean {
  if (!profile) return false;
  if (profile.sshTunnel?.enabled) return false;
  const params = sourceHosts(profile);
  if (!params) return false;
  const hosts = params.host !== null && params.host !== '' ? params.host.split(',') : [];
  const addrs = params.hostaddr !== null && params.hostaddr !== '' ? params.hostaddr.split(',') : [];
  if (addrs.length === 0) return hosts.length === 0 || hosts.every(isLoopbackHost);
  // The driver pairs each hostaddr with its host; lists of different lengths do not connect at all.
  if (hosts.length > 0 && hosts.length !== addrs.length) return false;
  return addrs.every((addr, i) => isLoopbackHost(addr !== '' ? addr : (hosts[i] ?? '')));
}

/**
 * Whether the Assistant may read a connection: the user's own choice for it when there is one,
 * otherwise whether its stored profile (null while unknown) reaches this computer.
 */
export function isSharedWithAssistant(
  connectionId: string,
  access: Record<string, boolean>,
  profile: ConnectionProfile | null | undefined,
): boolean {
  const choice = access[connectionId];
  if (choice !== undefined) return choice;
  return isLocalConnection(profile);
}
