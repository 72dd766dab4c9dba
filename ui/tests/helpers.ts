import { profilesStore, type SessionRecord } from '../src/stores/connections/profilesStore';
import { tabsStore } from '../src/stores/tabs/tabsStore';
import { initialPanes, panesStore } from '../src/stores/layout/panesStore';
import { tabGroupsStore } from '../src/stores/tabs/tabGroupsStore';
import type { ColumnInfo, ConnectionRef, TableInfo } from '../src/lib/types';
import { fakeBridge } from './fakeBridge';

export const connA: ConnectionRef = { id: 'A', name: 'prod', summary: 'postgres://db:5432/app' };
export const connB: ConnectionRef = { id: 'B', name: 'staging', summary: 'postgres://st:5432/app' };

/** The live session of connection A: session id "S", default database "app". */
export function sessionA(extra: Partial<SessionRecord> = {}): SessionRecord {
  return {
    connectionId: 'A',
    sessionId: 'S',
    serverVersion: '15',
    defaultDatabase: 'app',
    readOnly: false,
    poolerMode: false,
    showSystemSchemas: false,
    databases: [],
    ...extra,
  };
}

/** Connection A connected, and no other. */
export function connectA(extra: Partial<SessionRecord> = {}): void {
  profilesStore.setState({ sessions: { A: sessionA(extra) } });
}

export function resetStores(): void {
  fakeBridge().reset();
  tabsStore.setState({ tabs: [], activeTabId: null }, true);
  panesStore.setState(initialPanes(), true);
  tabGroupsStore.setState({ groupBy: 'connection', groups: [], membership: {}, collapsed: {}, renaming: null });
  profilesStore.setState({ sessions: {}, connecting: {}, connectErrors: {}, profiles: [], profilesLoaded: false });
}

export function column(name: string, extra: Partial<ColumnInfo> = {}): ColumnInfo {
  return {
    name,
    position: 1,
    typeName: 'text',
    typeOid: 25,
    category: 'S',
    nullable: true,
    default: null,
    identity: null,
    generated: null,
    comment: null,
    enumValues: null,
    ...extra,
  };
}

export function tableInfo(columns: string[], rowKey: string[], schema = 'public', name = 't'): TableInfo {
  return {
    schema,
    name,
    kind: 'r',
    rowEstimate: null,
    sizeBytes: null,
    comment: null,
    columns: columns.map((c) => column(c, { nullable: !rowKey.includes(c) })),
    constraints: [],
    referencedBy: [],
    indexes: [],
    triggers: [],
    viewDefinition: null,
    stats: null,
    rowKey,
    ddl: '',
  };
}

/** A live session record of the profiles store, on the default database "app". */
export function liveSession(connectionId: string, sessionId: string) {
  return {
    connectionId,
    sessionId,
    serverVersion: '15',
    defaultDatabase: 'app',
    readOnly: false,
    poolerMode: false,
    showSystemSchemas: false,
    databases: [],
  };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
