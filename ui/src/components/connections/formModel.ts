// The connection form's starting values and small rules over the input it edits.

import type {
  ConnectionAdvancedOptions,
  ConnectionProfile,
  ConnectionProfileInput,
  ConnectionSource,
  SshTunnelOptions,
  TlsOptions,
} from '../../lib/types';
import { connectionStringTls } from './connectionStringChips';

export const DEFAULT_TLS: TlsOptions = { sslMode: 'prefer', caFile: null, certFile: null, keyFile: null };

export const DEFAULT_ADVANCED: ConnectionAdvancedOptions = {
  appName: null,
  connectTimeoutMs: null,
  statementTimeoutMs: null,
  searchPath: null,
  poolerMode: false,
  readOnly: false,
  showSystemSchemas: false,
};

export const NEW_TUNNEL: SshTunnelOptions = {
  enabled: true,
  host: '',
  port: 22,
  username: '',
  authMethod: 'password',
  privateKeyPath: null,
  privateKeyHasPassphrase: false,
};

export const SSL_MODES: { value: string; help: string }[] = [
  { value: 'disable', help: 'Never TLS. Only for servers on this machine or a trusted network.' },
  { value: 'prefer', help: "TLS when the server offers it, without checking its certificate (libpq's default)." },
  { value: 'require', help: 'Always TLS, without checking the certificate: encrypted, but not protected from impersonation.' },
  { value: 'verify-ca', help: 'Always TLS, with a certificate signed by a trusted authority, for any host name.' },
  { value: 'verify-full', help: 'Always TLS, with a trusted certificate issued for this host. The safe choice for remote servers.' },
];

export function sslModeHelp(mode: string): string {
  return (SSL_MODES.find((m) => m.value === mode) ?? SSL_MODES[1]).help;
}

export function newProfileInput(): ConnectionProfileInput {
  return {
    id: null,
    name: '',
    color: null,
    source: { kind: 'manual', host: 'localhost', port: 5432 },
    database: 'postgres',
    username: 'postgres',
    password: null,
    tls: { ...DEFAULT_TLS },
    sshTunnel: null,
    sshPassword: null,
    sshKeyPassphrase: null,
    advanced: { ...DEFAULT_ADVANCED },
  };
}

export function editProfileInput(profile: ConnectionProfile): ConnectionProfileInput {
  return {
    id: profile.id,
    name: profile.name,
    color: profile.color ?? null,
    source: profile.source,
    database: profile.database,
    username: profile.username,
    password: null,
    tls: { ...DEFAULT_TLS, ...profile.tls },
    sshTunnel: profile.sshTunnel ? { ...profile.sshTunnel } : null,
    sshPassword: null,
    sshKeyPassphrase: null,
    advanced: { ...DEFAULT_ADVANCED, ...profile.advanced },
  };
}

/** The database and user a source kind starts with: a connection string brings its own, host and port use "postgres". */
export function loginDefault(kind: ConnectionSource['kind']): string | null {
  return kind === 'uri' ? null : 'postgres';
}

/** Which login fields the user has typed in since the form opened. */
export interface LoginEdits {
  database: boolean;
  username: boolean;
}

/**
 * Switches the source to `kind`, starting it empty (a string) or at localhost:5432. A database or user
 * field that the user has not typed in and that still holds the old kind's default takes the new kind's,
 * so a string's own user and database are not overridden by a "postgres" the user never chose.
 */
export function switchSource(input: ConnectionProfileInput, kind: ConnectionSource['kind'], edits: LoginEdits): ConnectionProfileInput {
  if (kind === input.source.kind) return input;
  const from = loginDefault(input.source.kind);
  const to = loginDefault(kind);
  const carry = (value: string | null, edited: boolean) => (!edited && value === from ? to : value);
  return {
    ...input,
    source: kind === 'uri' ? { kind: 'uri', uri: '' } : { kind: 'manual', host: 'localhost', port: 5432 },
    database: carry(input.database, edits.database),
    username: carry(input.username, edits.username),
  };
}

/**
 * The TLS settings a save will use, and which of them the connection string sets: the string's
 * sslmode, sslrootcert, sslcert and sslkey take the place of the form's values.
 */
export function effectiveTls(input: ConnectionProfileInput): { tls: TlsOptions; fromString: (keyof TlsOptions)[] } {
  const own = { ...DEFAULT_TLS, ...input.tls };
  if (input.source.kind !== 'uri') return { tls: own, fromString: [] };
  const carried = connectionStringTls(input.source.uri);
  return { tls: { ...own, ...carried }, fromString: Object.keys(carried) as (keyof TlsOptions)[] };
}

/** How many advanced options are set: a text or number filled in, or a switch on. */
export function advancedSetCount(advanced: ConnectionAdvancedOptions | null): number {
  if (!advanced) return 0;
  return [
    advanced.appName !== null && advanced.appName !== '',
    advanced.connectTimeoutMs !== null,
    advanced.statementTimeoutMs !== null,
    advanced.searchPath !== null && advanced.searchPath !== '',
    advanced.poolerMode,
    advanced.readOnly,
    advanced.showSystemSchemas,
  ].filter(Boolean).length;
}

/** An emptied text field is sent as null. */
export function textOrNull(text: string): string | null {
  return text === '' ? null : text;
}

/** A port field sends the typed number; an empty one sends 0. */
export function portValue(text: string): number {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) ? n : 0;
}

/** Whole milliseconds, not below 0; empty is null. */
export function millisOrNull(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Math.floor(Number(text));
  if (!Number.isFinite(n)) return null;
  return Math.max(0, n);
}
