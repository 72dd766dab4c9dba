// The module that carries the IPC client and the connection and tab stores.
export * from './ipcClient';
export * from './tabsStore';
export * from './profilesStore';
export * from './explorerStore';
export { quoteIdent } from '../../lib/sqlIdent';
