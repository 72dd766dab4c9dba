import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { ConnectionForm } from '../src/components/connections/ConnectionForm';
import { connectionParam, connectionStringChips, connectionStringTls } from '../src/components/connections/connectionStringChips';
import { advancedSetCount, DEFAULT_ADVANCED } from '../src/components/connections/formModel';
import type { ConnectionProfile, ConnectionProfileInput } from '../src/lib/types';
import { profilesStore } from '../src/stores/connections/profilesStore';
import { loadSidebarLayout, resetSidebarLayoutStore, sidebarLayoutStore } from '../src/stores/layout/sidebarLayoutStore';
import { fakeBridge } from './fakeBridge';
import { flush, resetStores } from './helpers';

// The list box of a choice scrolls its chosen item into view, which jsdom lacks.
Element.prototype.scrollIntoView ??= () => {};
Element.prototype.hasPointerCapture ??= () => false;

const chipText = (text: string) => connectionStringChips(text).map((c) => `${c.label}=${c.value ?? '(hidden)'}`);

describe('connection string chips', () => {
  it.each([
    [
      'a full URL',
      'postgresql://app:s3cret@db.example.com:5432/sales?sslmode=require',
      ['host=db.example.com:5432', 'user=app', 'database=sales', 'sslmode=require', 'password=(hidden)'],
    ],
    ['several hosts, empty pieces dropped', 'postgres://h1:5432,,h2:5433/db', ['hosts=h1:5432, h2:5433', 'database=db']],
    ['percent-decoded host and path', 'postgres://%2Fvar%2Frun%2Fpostgresql/my%20db', ['host=/var/run/postgresql', 'database=my db']],
    ['a piece that fails decoding is shown as is', 'postgres://u@h/bad%zzname', ['host=h', 'user=u', 'database=bad%zzname']],
    [
      'user and database from the query',
      'postgres://h?user=bob&dbname=shop&password=x',
      ['host=h', 'user=bob', 'database=shop', 'password=(hidden)'],
    ],
    ['user-info before the last at-sign', 'postgres://a@b:pw@h/d', ['host=h', 'user=a@b', 'database=d', 'password=(hidden)']],
    ['no password without a colon', '  postgresql://bob@h  ', ['host=h', 'user=bob']],
    ['a fragment is ignored', 'postgres://h/db#frag', ['host=h', 'database=db']],
    [
      'key=value pairs',
      "host=db port=6432 user='o\\'brien' dbname = 'my db' sslmode=verify-full password=x",
      ['host=db:6432', "user=o'brien", 'database=my db', 'sslmode=verify-full', 'password=(hidden)'],
    ],
    ['hostaddr when host is missing', 'hostaddr=10.0.0.5 user=u', ['host=10.0.0.5', 'user=u']],
    ['no pairs, no chips', 'just some text', []],
    ['empty', '', []],
  ])('%s', (_name, text, expected) => {
    expect(chipText(text)).toEqual(expected);
  });

  it('never shows the password', () => {
    const chips = connectionStringChips('postgres://u:topsecret@h/d?password=other');
    expect(JSON.stringify(chips)).not.toMatch(/topsecret|other/);
  });
});

describe('the TLS settings a connection string carries', () => {
  it.each([
    ['URL query, percent-decoded', 'postgres://u@h/d?sslrootcert=%2Fetc%2Fca.pem&sslmode=verify-full', 'sslrootcert', '/etc/ca.pem'],
    ['the first occurrence wins', 'postgres://h/d?sslmode=require&sslmode=disable', 'sslmode', 'require'],
    ['a piece without "=" is no setting', 'postgres://h/d?sslmode&sslmode=require', 'sslmode', 'require'],
    ['a "?" inside the user-info is not the query', 'postgres://u:p?x@h/d?sslmode=require', 'sslmode', 'require'],
    ['absent', 'postgres://h/d?user=x', 'sslmode', null],
    ['an empty value', 'postgresql://h/d?sslcert=', 'sslcert', ''],
    ['key=value, quoted with escapes', "host=h sslkey = '/keys/my \\'key\\'.pem' sslmode=verify-ca", 'sslkey', "/keys/my 'key'.pem"],
    ['key=value, absent', 'host=h dbname=d', 'sslmode', null],
  ])('%s', (_name, text, key, value) => {
    expect(connectionParam(text, key)).toBe(value);
  });

  it.each([
    ['allow', 'disable'],
    ['disable', 'disable'],
    ['require', 'require'],
    ['verify-ca', 'verify-ca'],
    ['verify-full', 'verify-full'],
    ['Require', 'prefer'],
    ['', 'prefer'],
    ['prefer', 'prefer'],
  ])('sslmode=%s is used as "%s"', (given, used) => {
    expect(connectionStringTls(`postgres://h/d?sslmode=${given}`)).toEqual({ sslMode: used });
  });

  it('carries only the settings the string names', () => {
    expect(connectionStringTls('host=h sslrootcert=/ca.pem sslkey=')).toEqual({ caFile: '/ca.pem', keyFile: '' });
    expect(connectionStringTls('postgres://h/d')).toEqual({});
  });
});

describe('advanced options count', () => {
  it.each([
    ['defaults', {}, 0],
    ['read-only on', { readOnly: true }, 1],
    ['a timeout of 0 and a search path', { statementTimeoutMs: 0, searchPath: 'app' }, 2],
    [
      'everything',
      {
        appName: 'x',
        connectTimeoutMs: 1,
        statementTimeoutMs: 1,
        searchPath: 'p',
        poolerMode: true,
        readOnly: true,
        showSystemSchemas: true,
      },
      7,
    ],
  ])('%s', (_name, patch, count) => {
    expect(advancedSetCount({ ...DEFAULT_ADVANCED, ...patch })).toBe(count);
  });
});

const savedInputs = () =>
  fakeBridge()
    .calls.filter((c) => c.command === 'save_connection_profile')
    .map((c) => c.args.input as ConnectionProfileInput);

function summaryOf(input: ConnectionProfileInput) {
  return { id: input.id ?? '', name: input.name, color: input.color, summary: 'localhost:5432', database: input.database, readOnly: false };
}

const editing: ConnectionProfile = {
  id: 'P1',
  name: 'prod',
  color: '#D6453D',
  source: { kind: 'manual', host: 'db', port: 5432 },
  database: 'app',
  username: 'admin',
  hasPassword: true,
  tls: { sslMode: 'verify-full', caFile: '/etc/ca.pem', certFile: null, keyFile: null },
  sshTunnel: null,
  advanced: { ...DEFAULT_ADVANCED, readOnly: true },
  createdAt: '',
  updatedAt: '',
};

describe('the connection form', () => {
  let closed = 0;
  beforeEach(() => {
    resetStores();
    resetSidebarLayoutStore();
    closed = 0;
    fakeBridge().on('save_connection_profile', (args) => summaryOf(args.input as ConnectionProfileInput));
    fakeBridge().on('list_connection_profiles', () => savedInputs().map(summaryOf));
  });

  const open = (profile?: ConnectionProfile) =>
    render(<ConnectionForm editing={profile} onSaved={() => (closed += 1)} onCancel={() => (closed += 1)} />);

  it('a new form saved twice saves under the same id; empty fields are sent as null', async () => {
    fakeBridge().on('save_connection_profile', () => {
      throw 'invalid input: port must be between 1 and 65535';
    });
    open();
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Local' } });
    fireEvent.change(screen.getByLabelText('Username'), { target: { value: '' } });
    fireEvent.change(screen.getByLabelText('Port'), { target: { value: '' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(screen.getByRole('alert').textContent).toContain('invalid input: port must be between 1 and 65535');
    expect(closed).toBe(0);
    fakeBridge().on('save_connection_profile', (args) => summaryOf(args.input as ConnectionProfileInput));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    const [first, second] = savedInputs();
    expect(first.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(second.id).toBe(first.id);
    expect(second).toMatchObject({ name: 'Local', username: null, password: null, source: { kind: 'manual', host: 'localhost', port: 0 } });
    expect(closed).toBe(1);
  });

  it('an edited profile keeps its saved password when the field stays empty, and its values show', async () => {
    open(editing);
    expect(screen.getByText('Edit connection · prod')).toBeTruthy();
    expect((screen.getByLabelText('Password') as HTMLInputElement).placeholder).toBe('Saved - leave blank to keep');
    expect(screen.getByRole('tab', { name: /TLS/ }).textContent).toContain('verify-full');
    expect(screen.getByRole('tab', { name: /Advanced/ }).textContent).toContain('1 set');
    expect(screen.getByRole('radio', { name: 'Color #D6453D' }).getAttribute('aria-checked')).toBe('true');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(savedInputs()[0]).toMatchObject({
      id: 'P1',
      password: null,
      color: '#D6453D',
      tls: { sslMode: 'verify-full', caFile: '/etc/ca.pem' },
    });
  });

  it('clicking the chosen colour again goes back to automatic', () => {
    open(editing);
    fireEvent.click(screen.getByRole('radio', { name: 'Color #D6453D' }));
    expect(screen.getByText('Automatic')).toBeTruthy();
    fireEvent.click(screen.getByRole('radio', { name: 'Color #3574F0' }));
    expect(screen.getByRole('button', { name: 'Use automatic' })).toBeTruthy();
  });

  it('switching the source loses the typed string; chips show what the string holds', () => {
    open();
    fireEvent.click(screen.getByRole('button', { name: 'Connection string' }));
    fireEvent.change(screen.getByLabelText('Connection string'), { target: { value: 'postgres://bob:pw@db/shop' } });
    const chips = screen.getByRole('list', { name: 'Read from the connection string' }).textContent;
    expect(chips).toContain('userbob');
    expect(chips).toContain('passwordmoves to the keychain');
    expect(chips).not.toContain('pw');
    fireEvent.click(screen.getByRole('button', { name: 'Host and port' }));
    fireEvent.click(screen.getByRole('button', { name: 'Connection string' }));
    expect((screen.getByLabelText('Connection string') as HTMLTextAreaElement).value).toBe('');
  });

  const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
  const chooseSource = (label: 'Connection string' | 'Host and port') => fireEvent.click(screen.getByRole('button', { name: label }));

  it('a connection string brings its own user and database: untouched fields go empty, and come back as postgres', async () => {
    open();
    expect([field('Database').value, field('Username').value]).toEqual(['postgres', 'postgres']);
    chooseSource('Connection string');
    expect([field('Database').value, field('Username').value]).toEqual(['', '']);
    expect(field('Username').placeholder).toBe('From the connection string');
    chooseSource('Host and port');
    expect([field('Database').value, field('Username').value]).toEqual(['postgres', 'postgres']);
    chooseSource('Connection string');
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Shop' } });
    fireEvent.change(screen.getByLabelText('Connection string'), { target: { value: 'postgres://pelmora@db/shopdb' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(savedInputs()[0]).toMatchObject({
      source: { kind: 'uri', uri: 'postgres://pelmora@db/shopdb' },
      database: null,
      username: null,
    });
  });

  it('a field the user typed in keeps its value across a switch of the source', () => {
    open();
    fireEvent.change(field('Username'), { target: { value: 'ann' } });
    chooseSource('Connection string');
    expect([field('Database').value, field('Username').value]).toEqual(['', 'ann']);
    // Typed and then emptied is still the user's choice.
    fireEvent.change(field('Database'), { target: { value: 'sales' } });
    fireEvent.change(field('Database'), { target: { value: '' } });
    chooseSource('Host and port');
    expect([field('Database').value, field('Username').value]).toEqual(['', 'ann']);
  });

  it('an edited connection-string profile shows its stored user and database', () => {
    const uriProfile = (username: string | null, database: string | null): ConnectionProfile => ({
      ...editing,
      source: { kind: 'uri', uri: 'postgres://db/app' },
      username,
      database,
    });
    const first = open(uriProfile('bob', 'shop'));
    expect([field('Database').value, field('Username').value]).toEqual(['shop', 'bob']);
    first.unmount();
    open(uriProfile(null, null));
    expect([field('Database').value, field('Username').value]).toEqual(['', '']);
  });

  it('TLS settings named by the connection string show as the save will use them, locked, with a note', async () => {
    open();
    chooseSource('Connection string');
    fireEvent.change(screen.getByLabelText('Connection string'), {
      target: { value: 'postgres://db/app?sslmode=allow&sslrootcert=/etc/ca.pem' },
    });
    expect(screen.getByRole('tab', { name: /TLS/ }).textContent).toBe('TLSdisable');
    fireEvent.click(screen.getByRole('tab', { name: /TLS/ }));
    expect(screen.getByRole('note').textContent).toContain('from the connection string (sslmode, sslrootcert)');
    const mode = screen.getByRole('combobox', { name: 'SSL mode' });
    expect(mode.textContent).toBe('disable');
    expect((mode as HTMLButtonElement).disabled).toBe(true);
    expect(field('Certificate authority')).toMatchObject({ value: '/etc/ca.pem', disabled: true });
    expect(field('Client certificate').disabled).toBe(false);
    // Without TLS settings in the string the form's own settings are back and can be changed.
    fireEvent.click(screen.getByRole('tab', { name: /General/ }));
    fireEvent.change(screen.getByLabelText('Connection string'), { target: { value: 'postgres://db/app' } });
    fireEvent.click(screen.getByRole('tab', { name: /TLS/ }));
    expect(screen.queryByRole('note')).toBeNull();
    expect(screen.getByRole('combobox', { name: 'SSL mode' }).textContent).toBe('prefer');
    expect(field('Certificate authority')).toMatchObject({ value: '', disabled: false });
  });

  it('turning the tunnel off and on starts from the defaults', () => {
    open();
    fireEvent.click(screen.getByRole('tab', { name: /SSH tunnel/ }));
    const toggle = () => fireEvent.click(screen.getByRole('switch', { name: 'Connect through an SSH tunnel' }));
    toggle();
    fireEvent.change(screen.getByLabelText('SSH host'), { target: { value: 'bastion' } });
    toggle();
    expect((screen.getByLabelText('SSH host') as HTMLInputElement).disabled).toBe(true);
    toggle();
    expect((screen.getByLabelText('SSH host') as HTMLInputElement).value).toBe('');
    expect((screen.getByLabelText('Port') as HTMLInputElement).value).toBe('22');
  });

  it('the section list moves with the arrow keys, wrapping around', () => {
    open();
    const list = screen.getByRole('tablist', { name: 'Connection settings' });
    fireEvent.keyDown(list, { key: 'ArrowUp' });
    expect(screen.getByRole('tab', { selected: true }).textContent).toMatch(/^Advanced/);
    fireEvent.keyDown(list, { key: 'Home' });
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    expect(screen.getByRole('tab', { selected: true }).textContent).toMatch(/^TLS/);
  });

  it('saving into another folder moves the profile to the end of that folder', async () => {
    fakeBridge().on('get_sidebar_layout', () => ({
      version: 1,
      root: [
        { type: 'folder', id: 'F', name: 'Prod', children: [{ type: 'connection', id: 'X' }] },
        { type: 'connection', id: 'P1' },
      ],
    }));
    await loadSidebarLayout();
    const listed = ['X', 'P1'].map((id) => ({ id, name: id, color: null, summary: '', database: null, readOnly: false }));
    profilesStore.setState({ profiles: listed });
    fakeBridge().on('list_connection_profiles', () => listed);
    open(editing);
    await act(async () => {
      // The folder choice is a list box; set it as a choice would.
      const trigger = screen.getByRole('combobox', { name: 'Folder' });
      fireEvent.keyDown(trigger, { key: 'Enter' });
    });
    await act(async () => fireEvent.click(await screen.findByRole('option', { name: 'Prod' })));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save and connect' })));
    await flush();
    expect(sidebarLayoutStore.getState().root).toEqual([
      {
        type: 'folder',
        id: 'F',
        name: 'Prod',
        children: [
          { type: 'connection', id: 'X' },
          { type: 'connection', id: 'P1' },
        ],
      },
    ]);
    expect(fakeBridge().calls.some((c) => c.command === 'connect' && c.args.id === 'P1')).toBe(true);
  });
});
