import { defineConfig } from 'vitest/config';

// Modules that load with the document besides the entry: the IPC client with the
// connection, explorer and tab stores, and the dialog primitives.
const CONNECTION_STORES = [
  'ipc/invoke',
  'ipc/ipcClient',
  'connections/profilesStore',
  'explorer/explorerStore',
  'tabs/tabsStore',
  'tabs/tabState',
  'tabs/tabOpening',
  'tabs/tableData',
  'tabs/tableEdits',
].map((m) => `/src/stores/${m}.ts`);

function chunkFor(id: string): string | undefined {
  if (CONNECTION_STORES.some((m) => id.endsWith(m))) return 'connectionsStore';
  if (id.includes('/node_modules/@radix-ui/react-dialog/')) return 'dialog';
  return undefined;
}

// The entry module runs as soon as it is in (async), not after the document's parsing: WebKit counts a page as
// parsing, and so paints nothing of it, until its deferred scripts have run, and the splash alone is too small to
// count as content. With the entry async, the splash is painted as the window shows, while the entry loads.
const asyncEntry = {
  name: 'async-entry',
  transformIndexHtml: {
    order: 'post' as const,
    handler: (html: string) => html.replace(/<script type="module" crossorigin src=/, '<script type="module" async crossorigin src='),
  },
};

export default defineConfig({
  base: '/',
  plugins: [asyncEntry],
  // Plain ASCII scripts: the web view keeps a script's source with one byte a character only when all of it
  // is Latin-1, so a few typographic characters in the code editor's bundle would double its share in memory.
  esbuild: { jsx: 'automatic', charset: 'ascii' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
    rollupOptions: {
      output: { manualChunks: chunkFor },
      onwarn(warning, warn) {
        // Libraries mark their modules "use client"; the page has no server side.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
    setupFiles: ['tests/setup.ts'],
    // a limit for a test that hangs, not a speed goal: a loaded 2-core machine renders the large fixtures slowly
    testTimeout: 30000,
  },
});
