// Creates and edits a connection profile: where the server is, who logs in, TLS,
// an optional SSH tunnel and session settings; tests, saves, or saves and connects.

import * as Dialog from '@radix-ui/react-dialog';
import { Loader2, X } from 'lucide-react';
import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { useStore } from 'zustand';
import { connectionColor, connectionPalette } from '../../lib/connectionColor';
import type { ConnectionProfile, ConnectionProfileInput, SshTunnelOptions, TlsOptions } from '../../lib/types';
import { connect, profilesStore, saveProfile, testConnection } from '../../stores/connections/profilesStore';
import {
  findFolder,
  findLayoutNode,
  folderChoices,
  moveLayoutNode,
  sidebarLayoutStore,
  syncLayout,
} from '../../stores/layout/sidebarLayoutStore';
import { Button } from '../ui/Button';
import { Field, SectionTitle } from '../ui/Field';
import { SegmentedControl } from '../ui/SegmentedControl';
import { Select } from '../ui/Select';
import { connectionStringChips, PASSWORD_NOTE } from './connectionStringChips';
import { AlertBanner, FileField, NumberInput, Switch, TextInput } from './controls';
import {
  advancedSetCount,
  DEFAULT_ADVANCED,
  editProfileInput,
  effectiveTls,
  type LoginEdits,
  millisOrNull,
  newProfileInput,
  NEW_TUNNEL,
  portValue,
  SSL_MODES,
  sslModeHelp,
  switchSource,
  textOrNull,
} from './formModel';
import './connections.css';

type Section = 'general' | 'tls' | 'ssh' | 'advanced';

const SECTIONS: { id: Section; label: string }[] = [
  { id: 'general', label: 'General' },
  { id: 'tls', label: 'TLS' },
  { id: 'ssh', label: 'SSH tunnel' },
  { id: 'advanced', label: 'Advanced' },
];

const NO_FOLDER = '__none__';
const KEEP = 'Saved - leave blank to keep';

function folderOf(id: string): string | null {
  return findLayoutNode(sidebarLayoutStore.getState().root, id)?.parentId ?? null;
}

export interface ConnectionFormProps {
  editing?: ConnectionProfile;
  onSaved: () => void;
  onCancel: () => void;
}

export function ConnectionForm({ editing, onSaved, onCancel }: ConnectionFormProps) {
  const [input, setInput] = useState<ConnectionProfileInput>(() => (editing ? editProfileInput(editing) : newProfileInput()));
  const [newId] = useState(() => crypto.randomUUID());
  const profileId = editing?.id ?? newId;
  const [initialFolder] = useState(() => folderOf(profileId));
  const [folder, setFolder] = useState<string | null>(initialFolder);
  const [section, setSection] = useState<Section>('general');
  const [testing, setTesting] = useState(false);
  const loginEdits = useRef<LoginEdits>({ database: false, username: false });
  const nameRef = useRef<HTMLInputElement>(null);

  const busy = useStore(profilesStore, (s) => s.loading);
  const error = useStore(profilesStore, (s) => s.error);
  const lastTestResult = useStore(profilesStore, (s) => s.lastTestResult);
  const connected = useStore(profilesStore, (s) => !!editing && !!s.sessions[editing.id]);
  const encrypted = useStore(profilesStore, (s) => s.secretBackend?.backend === 'encrypted_file');
  const layoutRoot = useStore(sidebarLayoutStore, (s) => s.root);

  useEffect(() => {
    profilesStore.setState({ lastTestResult: null, error: null });
  }, []);

  const patch = (p: Partial<ConnectionProfileInput>) => {
    if ('database' in p) loginEdits.current.database = true;
    if ('username' in p) loginEdits.current.username = true;
    setInput((cur) => ({ ...cur, ...p }));
  };
  const setSourceKind = (kind: ConnectionProfileInput['source']['kind']) => setInput((cur) => switchSource(cur, kind, loginEdits.current));
  const tls = input.tls ?? { sslMode: 'prefer', caFile: null, certFile: null, keyFile: null };
  const shownTls = effectiveTls(input);
  const patchTls = (p: Partial<TlsOptions>) => setInput((cur) => ({ ...cur, tls: { ...(cur.tls ?? tls), ...p } }));
  const advanced = input.advanced ?? DEFAULT_ADVANCED;
  const patchAdvanced = (p: Partial<typeof advanced>) =>
    setInput((cur) => ({ ...cur, advanced: { ...(cur.advanced ?? DEFAULT_ADVANCED), ...p } }));
  const patchTunnel = (p: Partial<SshTunnelOptions>) =>
    setInput((cur) => (cur.sshTunnel ? { ...cur, sshTunnel: { ...cur.sshTunnel, ...p } } : cur));

  const runTest = async () => {
    setTesting(true);
    try {
      await testConnection({ ...input, id: editing ? editing.id : null });
    } finally {
      setTesting(false);
    }
  };

  const save = async (andConnect: boolean) => {
    const id = profileId;
    try {
      await saveProfile({ ...input, id });
    } catch {
      return;
    }
    if (folder !== initialFolder && sidebarLayoutStore.getState().loaded) {
      await syncLayout(profilesStore.getState().profiles.map((p) => p.id));
      const root = sidebarLayoutStore.getState().root;
      const found = findLayoutNode(root, id);
      if (found && found.parentId !== folder) {
        const end = folder === null ? root.length : (findFolder(root, folder)?.children.length ?? 0);
        await moveLayoutNode(id, { parentId: folder, index: end });
      }
    }
    if (andConnect) void connect(id);
    onSaved();
  };

  const nameEmpty = input.name.trim() === '';
  const advancedCount = advancedSetCount(advanced);
  const sectionState: Record<Section, string | null> = {
    general: null,
    tls: shownTls.tls.sslMode,
    ssh: input.sshTunnel ? 'On' : 'Off',
    advanced: advancedCount > 0 ? `${advancedCount} set` : null,
  };
  const secretHelp = encrypted
    ? 'Saved encrypted, never in the connection file'
    : 'Saved in the system keychain, never in the connection file';

  return (
    <Dialog.Root open onOpenChange={(open) => !open && onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="dialog-content conn-form"
          aria-describedby={undefined}
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            nameRef.current?.focus();
          }}
        >
          <div className="dialog-header">
            <Dialog.Title className="dialog-title">{editing ? `Edit connection · ${editing.name}` : 'New connection'}</Dialog.Title>
            <Dialog.Close className="btn btn-ghost btn-size-icon-sm dialog-close" aria-label="Close">
              <X size={14} />
            </Dialog.Close>
          </div>
          <div className="conn-form-main">
            <SectionNav section={section} onSelect={setSection} states={sectionState} />
            <div className="conn-form-section" role="tabpanel" aria-label={SECTIONS.find((s) => s.id === section)?.label}>
              {connected ? (
                <p className="conn-note">You&apos;re connected with this connection. Changes apply the next time you connect.</p>
              ) : null}
              {error ? <AlertBanner>{error}</AlertBanner> : null}
              {section === 'general' ? (
                <GeneralSection
                  input={input}
                  patch={patch}
                  setSourceKind={setSourceKind}
                  profileId={profileId}
                  editing={editing}
                  nameRef={nameRef}
                  folder={folder}
                  setFolder={setFolder}
                  folders={folderChoices(layoutRoot)}
                  secretHelp={secretHelp}
                />
              ) : null}
              {section === 'tls' ? <TlsSection tls={shownTls.tls} fromString={shownTls.fromString} patchTls={patchTls} /> : null}
              {section === 'ssh' ? (
                <SshSection
                  input={input}
                  patch={patch}
                  patchTunnel={patchTunnel}
                  editing={editing}
                  secretHelp={secretHelp}
                  encrypted={encrypted}
                />
              ) : null}
              {section === 'advanced' ? <AdvancedSection advanced={advanced} patchAdvanced={patchAdvanced} /> : null}
            </div>
          </div>
          <div className="dialog-footer">
            <Button disabled={busy} onClick={() => void runTest()}>
              Test connection
            </Button>
            <TestState testing={testing} result={lastTestResult} />
            <Button variant="secondary" onClick={onCancel}>
              Cancel
            </Button>
            <Button disabled={busy || nameEmpty} onClick={() => void save(false)}>
              Save
            </Button>
            <Button variant="primary" disabled={busy || nameEmpty} onClick={() => void save(true)}>
              Save and connect
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function SectionNav({
  section,
  onSelect,
  states,
}: {
  section: Section;
  onSelect: (s: Section) => void;
  states: Record<Section, string | null>;
}) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const index = SECTIONS.findIndex((s) => s.id === section);
  const go = (i: number) => {
    const next = (i + SECTIONS.length) % SECTIONS.length;
    onSelect(SECTIONS[next].id);
    refs.current[next]?.focus();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const moves: Record<string, number> = { ArrowUp: index - 1, ArrowDown: index + 1, Home: 0, End: SECTIONS.length - 1 };
    if (!(e.key in moves)) return;
    e.preventDefault();
    go(moves[e.key]);
  };
  return (
    <div className="conn-form-nav" role="tablist" aria-orientation="vertical" aria-label="Connection settings" onKeyDown={onKeyDown}>
      {SECTIONS.map((s, i) => (
        <button
          key={s.id}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="tab"
          aria-selected={s.id === section}
          tabIndex={s.id === section ? 0 : -1}
          className={`conn-form-tab ${s.id === section ? 'is-current' : ''}`}
          onClick={() => onSelect(s.id)}
        >
          <span>{s.label}</span>
          {states[s.id] ? <span className="conn-form-tab-state">{states[s.id]}</span> : null}
        </button>
      ))}
    </div>
  );
}

function TestState({
  testing,
  result,
}: {
  testing: boolean;
  result: { success: boolean; message: string; serverVersion: string | null } | null;
}) {
  let content: ReactNode = null;
  if (testing) {
    content = (
      <>
        <Loader2 size={13} className="spin" aria-hidden /> Testing...
      </>
    );
  } else if (result?.success) {
    content = <span className="text-ok">Connected{result.serverVersion ? ` · PostgreSQL ${result.serverVersion}` : ''}</span>;
  } else if (result) {
    content = (
      <span className="text-danger conn-test-failure" title={result.message}>
        {result.message.split('\n')[0]}
      </span>
    );
  }
  return (
    <span className="conn-test-state" role="status">
      {content}
    </span>
  );
}

function ColorChoice({ color, profileId, onChange }: { color: string | null; profileId: string; onChange: (c: string | null) => void }) {
  const shown = (color ?? connectionColor(profileId, null)).toUpperCase();
  const index = connectionPalette.findIndex((c) => c === shown);
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const onKeyDown = (e: KeyboardEvent) => {
    const step = e.key === 'ArrowRight' || e.key === 'ArrowDown' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? -1 : 0;
    if (step === 0) return;
    e.preventDefault();
    const next = ((index < 0 ? 0 : index) + step + connectionPalette.length) % connectionPalette.length;
    onChange(connectionPalette[next]);
    refs.current[next]?.focus();
  };
  return (
    <div className="conn-colors">
      <div role="radiogroup" aria-label="Connection color" className="conn-swatches" onKeyDown={onKeyDown}>
        {connectionPalette.map((c, i) => (
          <button
            key={c}
            ref={(el) => {
              refs.current[i] = el;
            }}
            type="button"
            role="radio"
            aria-checked={i === index}
            aria-label={`Color ${c}`}
            tabIndex={i === (index < 0 ? 0 : index) ? 0 : -1}
            className={`conn-swatch ${i === index ? 'is-chosen' : ''}`}
            style={{ background: c }}
            onClick={() => onChange(color === c ? null : c)}
          />
        ))}
      </div>
      {color === null ? (
        <span className="conn-color-auto">Automatic</span>
      ) : (
        <Button variant="link" onClick={() => onChange(null)}>
          Use automatic
        </Button>
      )}
    </div>
  );
}

function GeneralSection({
  input,
  patch,
  setSourceKind,
  profileId,
  editing,
  nameRef,
  folder,
  setFolder,
  folders,
  secretHelp,
}: {
  input: ConnectionProfileInput;
  patch: (p: Partial<ConnectionProfileInput>) => void;
  setSourceKind: (kind: ConnectionProfileInput['source']['kind']) => void;
  profileId: string;
  editing?: ConnectionProfile;
  nameRef: RefObject<HTMLInputElement | null>;
  folder: string | null;
  setFolder: (f: string | null) => void;
  folders: { id: string; label: string }[];
  secretHelp: string;
}) {
  const ids = { name: useId(), uri: useId(), host: useId(), port: useId(), db: useId(), user: useId(), password: useId(), folder: useId() };
  const source = input.source;
  const uri = source.kind === 'uri';
  const chips = uri ? connectionStringChips(source.uri) : [];
  return (
    <div className="conn-form-fields">
      <div className="conn-form-row">
        <Field label="Name" htmlFor={ids.name}>
          <TextInput
            id={ids.name}
            ref={nameRef}
            value={input.name}
            placeholder="e.g. Staging EU"
            onChange={(e) => patch({ name: e.target.value })}
          />
        </Field>
        <Field label="Folder" htmlFor={ids.folder}>
          <Select
            id={ids.folder}
            label="Folder"
            value={folder ?? NO_FOLDER}
            onChange={(v) => setFolder(v === NO_FOLDER ? null : v)}
            options={[{ value: NO_FOLDER, label: 'No folder' }, ...folders.map((f) => ({ value: f.id, label: f.label }))]}
          />
        </Field>
      </div>
      <Field label="Color" help="Marks this server's tabs, toolbar and status bar, so production never looks like local.">
        <ColorChoice color={input.color} profileId={profileId} onChange={(color) => patch({ color })} />
      </Field>
      <Field label="Connect with">
        <SegmentedControl
          label="Connect with"
          value={source.kind}
          onChange={setSourceKind}
          options={[
            { value: 'uri', label: 'Connection string' },
            { value: 'manual', label: 'Host and port' },
          ]}
        />
      </Field>
      {source.kind === 'uri' ? (
        <Field label="Connection string" htmlFor={ids.uri}>
          <textarea
            id={ids.uri}
            className="conn-input conn-textarea data-text"
            spellCheck={false}
            rows={3}
            value={source.uri}
            placeholder="postgresql://app_user:secret@db.example.com:5432/app?sslmode=require"
            onChange={(e) => patch({ source: { kind: 'uri', uri: e.target.value } })}
          />
          <div className="conn-chips" role="list" aria-label="Read from the connection string">
            {chips.map((c) => (
              <span key={c.label} className="conn-chip" role="listitem">
                <span className="conn-chip-label">{c.label}</span>
                <span className={c.value === null ? 'conn-chip-note' : 'conn-chip-value'}>{c.value ?? PASSWORD_NOTE}</span>
              </span>
            ))}
          </div>
        </Field>
      ) : (
        <div className="conn-form-row conn-host-row">
          <Field label="Host" htmlFor={ids.host}>
            <TextInput
              id={ids.host}
              value={source.host}
              placeholder="localhost"
              onChange={(e) => patch({ source: { ...source, host: e.target.value } })}
            />
          </Field>
          <Field label="Port" htmlFor={ids.port}>
            <NumberInput
              id={ids.port}
              value={source.port}
              parse={portValue}
              onText={(t) => patch({ source: { ...source, port: portValue(t) } })}
            />
          </Field>
        </div>
      )}
      <Field label="Database" htmlFor={ids.db} help="The one to open first; the explorer lists every database you can connect to.">
        <TextInput
          id={ids.db}
          value={input.database ?? ''}
          placeholder={uri ? 'From the connection string, else postgres' : 'postgres'}
          onChange={(e) => patch({ database: textOrNull(e.target.value) })}
        />
      </Field>
      <SectionTitle>Authentication</SectionTitle>
      <div className="conn-form-row">
        <Field label="Username" htmlFor={ids.user}>
          <TextInput
            id={ids.user}
            value={input.username ?? ''}
            placeholder={uri ? 'From the connection string' : 'Optional'}
            onChange={(e) => patch({ username: textOrNull(e.target.value) })}
          />
        </Field>
        <Field label="Password" htmlFor={ids.password} help={secretHelp}>
          <TextInput
            id={ids.password}
            type="password"
            value={input.password ?? ''}
            placeholder={editing?.hasPassword ? KEEP : 'Optional'}
            onChange={(e) => patch({ password: textOrNull(e.target.value) })}
          />
        </Field>
      </div>
    </div>
  );
}

const STRING_PARAMS: Record<keyof TlsOptions, string> = {
  sslMode: 'sslmode',
  caFile: 'sslrootcert',
  certFile: 'sslcert',
  keyFile: 'sslkey',
};

function TlsSection({
  tls,
  fromString,
  patchTls,
}: {
  tls: TlsOptions;
  fromString: (keyof TlsOptions)[];
  patchTls: (p: Partial<TlsOptions>) => void;
}) {
  const id = useId();
  const verifying = tls.sslMode === 'verify-ca' || tls.sslMode === 'verify-full';
  const locked = (key: keyof TlsOptions) => fromString.includes(key);
  const params = fromString.map((k) => STRING_PARAMS[k]).join(', ');
  return (
    <div className="conn-form-fields">
      {fromString.length > 0 ? (
        <p className="conn-note" role="note">
          {fromString.length === 1 ? 'This setting comes' : 'These settings come'} from the connection string ({params}). Edit the string to
          change {fromString.length === 1 ? 'it' : 'them'}.
        </p>
      ) : null}
      <Field label="SSL mode" htmlFor={id} help={sslModeHelp(tls.sslMode)}>
        <Select
          id={id}
          label="SSL mode"
          disabled={locked('sslMode')}
          value={tls.sslMode}
          onChange={(sslMode) => patchTls({ sslMode })}
          options={SSL_MODES.map((m) => ({ value: m.value, label: m.value }))}
        />
      </Field>
      <FileField
        label="Certificate authority"
        value={tls.caFile}
        disabled={locked('caFile')}
        onChange={(caFile) => patchTls({ caFile })}
        placeholder="System trust store"
        help={
          verifying
            ? "PEM file with the CA certificates to trust (sslrootcert); the system's when empty."
            : 'Used with verify-ca and verify-full.'
        }
      />
      <FileField
        label="Client certificate"
        value={tls.certFile}
        disabled={locked('certFile')}
        onChange={(certFile) => patchTls({ certFile })}
        placeholder="None"
        help="PEM certificate for certificate authentication (sslcert)."
      />
      <FileField
        label="Client key"
        value={tls.keyFile}
        disabled={locked('keyFile')}
        onChange={(keyFile) => patchTls({ keyFile })}
        placeholder="None"
        help="Its PEM private key, unencrypted (sslkey)."
      />
    </div>
  );
}

function SshSection({
  input,
  patch,
  patchTunnel,
  editing,
  secretHelp,
  encrypted,
}: {
  input: ConnectionProfileInput;
  patch: (p: Partial<ConnectionProfileInput>) => void;
  patchTunnel: (p: Partial<SshTunnelOptions>) => void;
  editing?: ConnectionProfile;
  secretHelp: string;
  encrypted: boolean;
}) {
  const ids = { host: useId(), port: useId(), user: useId(), method: useId(), password: useId(), passphrase: useId() };
  const tunnel = input.sshTunnel;
  const off = !tunnel;
  const t = tunnel ?? NEW_TUNNEL;
  return (
    <div className="conn-form-fields">
      <Switch
        label="Connect through an SSH tunnel"
        description="For servers only reachable from a bastion host."
        checked={!off}
        onChange={(on) => patch({ sshTunnel: on ? { ...NEW_TUNNEL } : null })}
      />
      <div className="conn-form-row conn-host-row">
        <Field label="SSH host" htmlFor={ids.host}>
          <TextInput
            id={ids.host}
            disabled={off}
            value={t.host}
            placeholder="bastion.example.com"
            onChange={(e) => patchTunnel({ host: e.target.value })}
          />
        </Field>
        <Field label="Port" htmlFor={ids.port}>
          <NumberInput id={ids.port} disabled={off} value={t.port} parse={portValue} onText={(v) => patchTunnel({ port: portValue(v) })} />
        </Field>
      </div>
      <Field label="Username" htmlFor={ids.user}>
        <TextInput id={ids.user} disabled={off} value={t.username} onChange={(e) => patchTunnel({ username: e.target.value })} />
      </Field>
      <Field label="Authenticate with" htmlFor={ids.method}>
        <Select
          id={ids.method}
          label="Authenticate with"
          disabled={off}
          value={t.authMethod}
          onChange={(v) => patchTunnel({ authMethod: v as SshTunnelOptions['authMethod'] })}
          options={[
            { value: 'password', label: 'Password' },
            { value: 'private_key', label: 'Private key' },
            { value: 'agent', label: 'SSH agent (not yet supported)' },
          ]}
        />
      </Field>
      {t.authMethod === 'password' ? (
        <Field label="SSH password" htmlFor={ids.password} help={secretHelp}>
          <TextInput
            id={ids.password}
            type="password"
            disabled={off}
            value={input.sshPassword ?? ''}
            placeholder={editing?.sshTunnel ? KEEP : undefined}
            onChange={(e) => patch({ sshPassword: textOrNull(e.target.value) })}
          />
        </Field>
      ) : null}
      {t.authMethod === 'private_key' ? (
        <>
          <FileField
            label="Private key"
            disabled={off}
            value={t.privateKeyPath}
            onChange={(privateKeyPath) => patchTunnel({ privateKeyPath })}
            placeholder="e.g. ~/.ssh/id_ed25519"
            help={encrypted ? 'Passphrases are saved encrypted.' : 'Passphrases go to the system keychain.'}
          />
          <Field label="Key passphrase" htmlFor={ids.passphrase}>
            <TextInput
              id={ids.passphrase}
              type="password"
              disabled={off}
              value={input.sshKeyPassphrase ?? ''}
              placeholder={editing?.sshTunnel?.privateKeyHasPassphrase ? KEEP : 'Only if the key is encrypted'}
              onChange={(e) => patch({ sshKeyPassphrase: textOrNull(e.target.value) })}
            />
          </Field>
        </>
      ) : null}
    </div>
  );
}

function AdvancedSection({
  advanced,
  patchAdvanced,
}: {
  advanced: NonNullable<ConnectionProfileInput['advanced']>;
  patchAdvanced: (p: Partial<NonNullable<ConnectionProfileInput['advanced']>>) => void;
}) {
  const ids = { statement: useId(), connect: useId(), path: useId(), app: useId() };
  return (
    <div className="conn-form-fields">
      <Switch
        label="Read-only"
        checked={advanced.readOnly}
        onChange={(readOnly) => patchAdvanced({ readOnly })}
        description="Every session starts with default_transaction_read_only, so edits and writes from the app are refused. A guard against accidents on production, not a permission."
      />
      <Switch
        label="Pooler in transaction mode"
        checked={advanced.poolerMode}
        onChange={(poolerMode) => patchAdvanced({ poolerMode })}
        description="For PgBouncer or Supabase's pooler (port 6543): no prepared statements and no session settings, which such poolers break. Column types then show as unknown."
      />
      <Switch
        label="Show system schemas"
        checked={advanced.showSystemSchemas}
        onChange={(showSystemSchemas) => patchAdvanced({ showSystemSchemas })}
        description="List pg_catalog, information_schema and the like in the explorer."
      />
      <div className="conn-form-row">
        <Field label="Statement timeout (ms)" htmlFor={ids.statement} help="statement_timeout for every session">
          <NumberInput
            id={ids.statement}
            min={0}
            placeholder="None"
            value={advanced.statementTimeoutMs}
            parse={millisOrNull}
            onText={(t) => patchAdvanced({ statementTimeoutMs: millisOrNull(t) })}
          />
        </Field>
        <Field label="Connect timeout (ms)" htmlFor={ids.connect}>
          <NumberInput
            id={ids.connect}
            min={0}
            placeholder="10000"
            value={advanced.connectTimeoutMs}
            parse={millisOrNull}
            onText={(t) => patchAdvanced({ connectTimeoutMs: millisOrNull(t) })}
          />
        </Field>
      </div>
      <div className="conn-form-row">
        <Field label="Search path" htmlFor={ids.path}>
          <TextInput
            id={ids.path}
            value={advanced.searchPath ?? ''}
            placeholder={'"$user", public'}
            onChange={(e) => patchAdvanced({ searchPath: textOrNull(e.target.value) })}
          />
        </Field>
        <Field label="Application name" htmlFor={ids.app} help="Shown in pg_stat_activity">
          <TextInput
            id={ids.app}
            value={advanced.appName ?? ''}
            placeholder="Pelmora"
            onChange={(e) => patchAdvanced({ appName: textOrNull(e.target.value) })}
          />
        </Field>
      </div>
      <div>
        <Button onClick={() => patchAdvanced({ ...DEFAULT_ADVANCED })}>Reset advanced options</Button>
      </div>
    </div>
  );
}
