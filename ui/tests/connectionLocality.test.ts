import { describe, expect, it } from 'vitest';
import { isLocalConnection, isSharedWithAssistant } from '../src/components/assistant/connectionLocality';
import { DEFAULT_ADVANCED, DEFAULT_TLS, NEW_TUNNEL } from '../src/components/connections/formModel';
import type { ConnectionProfile, ConnectionSource, SshTunnelOptions } from '../src/lib/types';

function profile(source: ConnectionSource, sshTunnel: SshTunnelOptions | null = null): ConnectionProfile {
  return {
    id: 'p1',
    name: 'local',
    color: null,
    source,
    database: 'app',
    username: 'me',
    hasPassword: false,
    tls: DEFAULT_TLS,
    sshTunnel,
    advanced: DEFAULT_ADVANCED,
    createdAt: '',
    updatedAt: '',
  };
}
const manual = (host: string) => profile({ kind: 'manual', host, port: 5432 });
const uri = (text: string) => profile({ kind: 'uri', uri: text });
const tunnel = (enabled: boolean): SshTunnelOptions => ({ ...NEW_TUNNEL, host: 'bastion.example.com', enabled });

describe('isLocalConnection', () => {
  it.each<[string, ConnectionProfile | null, boolean]>([
    ['localhost', manual('localhost'), true],
    ['localhost in capitals', manual('LocalHost'), true],
    ['127.0.0.1', manual('127.0.0.1'), true],
    ['anywhere in 127.0.0.0/8', manual('127.45.3.9'), true],
    ['::1', manual('::1'), true],
    ['::1 written out', manual('0:0:0:0:0:0:0:1'), true],
    ['IPv4-mapped loopback', manual('::ffff:127.0.0.1'), true],
    ['a Unix socket folder', manual('/var/run/postgresql'), true],
    ['no host: the default socket', manual(''), true],
    ['a name that begins with localhost', manual('localhost.example.com'), false],
    ['localhostx', manual('localhostx'), false],
    ['another address', manual('10.0.0.5'), false],
    ['not an address', manual('127.0.0.256'), false],
    ['another IPv6 address', manual('::2'), false],
    ['a remote host', manual('db.example.com'), false],
    ['several hosts, one remote', manual('localhost,db.example.com'), false],
    ['tunnelled to localhost', profile({ kind: 'manual', host: 'localhost', port: 5432 }, tunnel(true)), false],
    ['a tunnel that is switched off', profile({ kind: 'manual', host: 'localhost', port: 5432 }, tunnel(false)), true],
    ['tunnelled URI to 127.0.0.1', profile({ kind: 'uri', uri: 'postgresql://127.0.0.1/app' }, tunnel(true)), false],
    ['no profile', null, false],
    // URIs
    ['URI to localhost with user and port', uri('postgresql://me:secret@localhost:5433/app'), true],
    ['URI to [::1]', uri('postgres://me@[::1]:5432/app'), true],
    ['URI to a bracketed remote IPv6 address', uri('postgresql://[2001:db8::1]/app'), false],
    ['URI without a host', uri('postgresql:///app'), true],
    ['URI with a socket folder as percent-encoded host', uri('postgresql://%2Fvar%2Frun%2Fpostgresql/app'), true],
    ['URI with host= naming another host', uri('postgresql://localhost/app?host=db.example.com'), false],
    ['URI with host= naming a socket folder', uri('postgresql:///app?host=/var/run/postgresql'), true],
    ['URI with hostaddr= naming another address', uri('postgresql://localhost/app?hostaddr=10.1.2.3'), false],
    ['URI with hostaddr= 127.0.0.1 for a remote name', uri('postgresql://db.example.com/app?hostaddr=127.0.0.1'), true],
    ['URI with hostaddr= but no host', uri('postgresql:///app?hostaddr=192.168.1.4'), false],
    ['URI with a remote host after a local one', uri('postgresql://localhost:5432,db.example.com:5432/app'), false],
    ['URI with an @ in the query only', uri('postgresql://db.example.com/app?application_name=me@localhost'), false],
    // keyword=value texts
    ['keywords to localhost', uri('host=localhost port=5432 dbname=app'), true],
    ['keywords to a remote host', uri("dbname = app host = 'db.example.com'"), false],
    ['keywords with hostaddr of another machine', uri('host=localhost hostaddr=10.0.0.9'), false],
    ['keywords with loopback hostaddr for a remote name', uri('host=db.example.com hostaddr=::1'), true],
    ['keywords, hostaddr list of another length', uri('host=a,b hostaddr=127.0.0.1'), false],
    ['keywords without a host', uri('dbname=app user=me'), true],
    ['keywords that do not parse', uri("host='localhost"), false],
  ])('%s', (_name, p, local) => {
    expect(isLocalConnection(p)).toBe(local);
  });
});

describe('isSharedWithAssistant', () => {
  it.each<[string, Record<string, boolean>, ConnectionProfile | null, boolean]>([
    ['a local profile without a choice', {}, manual('localhost'), true],
    ['a remote profile without a choice', {}, manual('db.example.com'), false],
    ['a remote profile the user allowed', { p1: true }, manual('db.example.com'), true],
    ['a local profile the user refused', { p1: false }, manual('localhost'), false],
    ['a choice for another connection does not count', { p2: true }, manual('db.example.com'), false],
    ['the profile not known yet', {}, null, false],
    ['the profile not known yet, but allowed', { p1: true }, null, true],
  ])('%s', (_name, access, p, shared) => {
    expect(isSharedWithAssistant('p1', access, p)).toBe(shared);
  });
});
