// The object the native shell injects into the page at document start. The page
// reaches the backend and the shell's own services only through it.

export type LogLevelName = 'error' | 'warn' | 'info' | 'debug' | 'trace';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  filters?: FileFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface PelmoraBridge {
  /** Rejects with the bare error text (a string, never an Error). */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Returns the function that stops listening. */
  listen(event: string, handler: (payload: unknown) => void): () => void;
  unlisten(event: string, handler: (payload: unknown) => void): void;
  showWindow(label: string): Promise<void>;
  log(level: LogLevelName, message: string, location?: string): Promise<void>;
  openDialog(options: OpenDialogOptions): Promise<string | null>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
}

declare global {
  interface Window {
    __PELMORA__: PelmoraBridge;
  }
}

/** The shell bridge; throws when the page runs outside the shell. */
export function bridge(): PelmoraBridge {
  const b = window.__PELMORA__;
  if (!b) throw new Error('the Pelmora shell bridge is not available');
  return b;
}

/** Subscribes to a backend event; answers the function that unsubscribes. */
export function listenEvent<T>(event: string, handler: (payload: T) => void): () => void {
  return bridge().listen(event, handler as (payload: unknown) => void);
}

export function openFileDialog(options: OpenDialogOptions): Promise<string | null> {
  return bridge().openDialog(options);
}

export function saveFileDialog(options: SaveDialogOptions): Promise<string | null> {
  return bridge().saveDialog(options);
}
