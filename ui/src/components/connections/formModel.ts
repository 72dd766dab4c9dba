// The connection form's starting values and small rules over the input it edits.

import type { ConnectionAdvancedOptions, ConnectionProfile, ConnectionProfileInput, SshTunnelOptions, TlsOptions } from '../../lib/types';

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
